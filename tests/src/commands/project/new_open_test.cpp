// The open road: a plain folder and a registered project, identity and
// ownership refusals that leave the window alone, a pending canvas, the
// declining resume, a folder saved later by another catalogue (two app-data
// profiles), an emptied entry and its repair, and the three commands through
// a dispatcher. The catalogue's
// rows are read back with sqlite3.

#include "commands/project/new_open.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project/corrupt_split_repair.hpp"
#include "persistence/open/new_open_seed.hpp"
#include "persistence/project_id.hpp"
#include "commands/project/save.hpp"
#include "persistence/server/server_link.hpp"
#include "commands/project_ops/close.hpp"
#include "commands/project/workspace_detect.hpp"
#include "persistence/workspace/workspace_render.hpp"
#include "commands/home_parked_project.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "support/file_text.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "support/sqlite_cli.hpp"
#include "support/wait_until.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using state::app::AppState;
using state::app::ProjectStorageMode;
using state::local_project_repository::CatalogProjectOwnership;

// What the window shows, read under its own locks.
struct Window {
    bool open = false;
    std::optional<ProjectId> id;
    std::optional<ProjectStorageMode> mode;
    types::ProjectState project;
};
Window window_of(AppState& state) {
    return runtime::block_on([](AppState& s) -> runtime::Task<Window> {
        Window w;
        w.open = *(co_await s.project.project_open.read());
        w.id = *(co_await s.project.project_id.read());
        w.mode = *(co_await s.project.storage_mode.read());
        w.project = *(co_await s.project.project.read());
        co_return w;
    }(state));
}

// The error of a failed open as the page receives it.
template <typename T>
nlohmann::json error_json(const Result<T>& result) {
    if (result) return "no error";
    return result.error().to_json();
}

// One app-data profile: its own catalogue under `$XDG_DATA_HOME/tavik`, a
// main window and the window registry.
struct Profile {
    Profile(const fs::path& data_home) : data_home(data_home) {
        test::ScopedEnv xdg("XDG_DATA_HOME", data_home.string());
        state::register_local_project_catalog(app);
        state::manage_project_sessions(app.managed(), sessions);
    }
    fs::path database() const { return data_home / "tavik" / "projects.sqlite3"; }
    std::string sql(const std::string& statement) const {
        return test::sqlite_cli(database(), statement).value_or("sqlite3 did not run");
    }

    fs::path data_home;
    ipc::testing::FakeApp app;
    std::shared_ptr<AppState> state = state::app::testing::make_main_state();
    std::shared_ptr<state::ProjectSessions> sessions = std::make_shared<state::ProjectSessions>(state);
};

class OpenRoad : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(register_open_commands(dispatcher_)); }

    fs::path folder(const std::string& name) const {
        const fs::path path = scratch_.path() / name;
        fs::create_directories(path);
        return path;
    }

    Result<std::optional<types::ProjectState>> open(Profile& profile, const fs::path& root,
                                                    OpenPolicy policy = OpenPolicy::Replace,
                                                    std::optional<CatalogProjectOwnership> ownership = std::nullopt,
                                                    std::shared_ptr<AppState> state = nullptr) {
        return runtime::block_on(open_project_path_with_policy(profile.app, state ? state : profile.state,
                                                               root.string(), std::move(ownership), std::nullopt,
                                                               policy));
    }

    std::string call(std::string command, nlohmann::json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(std::move(command), std::move(body), "main", &a_.app, recorder)));
        return ipc::testing::show(recorder.wait());
    }

    static std::string folder_id(const fs::path& root) {
        return test::shell_output("jq -j .project_id " + test::shell_quote((root / ".tavik" / "meta.json").string()))
            .value_or("jq did not run");
    }

    static void set_entry_width(const fs::path& root, int width) {
        const fs::path entry = root / ".tavik" / "project.tavik";
        std::string text = test::read_text(entry);
        text = std::regex_replace(text, std::regex("width: [0-9]+"), "width: " + std::to_string(width));
        test::write_text(entry, text);
    }

    test::ScratchDir scratch_{"open-road"};
    test::ScopedEnv project_home_{"TAVIK_PROJECT_HOME_OVERRIDE", (scratch_.path() / "managed").string()};
    Profile a_{scratch_.path() / "profile-a"};
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(OpenRoad, AFolderBecomesAWorkspaceIsAdoptedAndFillsTheWindow) {
    const fs::path root = folder("Cut One");
    const std::string answer = call("open_project", {{"path", root.string()}});
    ASSERT_TRUE(answer.starts_with("json:")) << answer;
    const auto project = nlohmann::json::parse(answer.substr(5));
    EXPECT_EQ(project["project_info"]["name"], "Cut One");
    EXPECT_EQ(project["project_info"]["file_path"], (root / ".tavik" / "project.tavik").string());

    const std::string id = folder_id(root);
    ASSERT_EQ(id.size(), 36u) << id;
    const Window window = window_of(*a_.state);
    EXPECT_TRUE(window.open);
    ASSERT_TRUE(window.id);
    EXPECT_EQ(window.id->to_string(), id);
    // The window keeps the layout the detector reads from the new entry.
    auto detected = detect_workspace_storage_mode(root / ".tavik" / "project.tavik");
    ASSERT_TRUE(detected);
    EXPECT_EQ(window.mode, *detected);
    EXPECT_EQ(window.project.project_info.name, "Cut One");

    // Adopted with personal ownership when none was asked for, at this
    // folder, with a Timeline document.
    EXPECT_EQ(a_.sql("SELECT id, display_name, ownership_kind FROM projects;"), id + "|Cut One|personal\n");
    EXPECT_EQ(a_.sql("SELECT path FROM project_locations WHERE project_id = '" + id + "';"), root.string() + "\n");
    EXPECT_EQ(a_.sql("SELECT count(*) FROM documents WHERE project_id = '" + id + "' AND kind = 'timeline';"), "1\n");

    // A second open of the same folder loads it: nothing new is made.
    const std::string again = call("open_project", {{"path", root.string()}});
    ASSERT_TRUE(again.starts_with("json:")) << again;
    EXPECT_EQ(folder_id(root), id);
    EXPECT_EQ(a_.sql("SELECT count(*), last_opened_at IS NOT NULL FROM projects;"), "1|1\n");
}

// A file another program drops into an opened folder reaches the page;
// closing the project stops the watching.
TEST_F(OpenRoad, AnOpenedFolderIsWatchedUntilTheProjectCloses) {
    const fs::path root = folder("Watched");
    ASSERT_TRUE(call("open_project", {{"path", root.string()}}).starts_with("json:"));
    const auto changed = [&](const std::string& name) {
        for (const auto& e : a_.app.emitted()) {
            if (e.event == "project:files-changed" && e.payload.dump().find(name) != std::string::npos) return true;
        }
        return false;
    };
    test::write_text(root / "dropped.mov", "frames");
    EXPECT_TRUE(test::wait_until_true([&] { return changed("dropped.mov"); })) << "the page hears of the new file";

    ASSERT_TRUE(runtime::block_on(project_ops::close_project_inner(*a_.state)));
    EXPECT_FALSE(a_.state->project.project_watcher.lock()->has_value());
}

TEST_F(OpenRoad, ARegisteredProjectOpensWithTheCataloguesTimeline) {
    const fs::path root = folder("Registered");
    ASSERT_TRUE(open(a_, root));
    // An edit of the folder that no save of any catalogue stamped: the
    // catalogue stays the authority.
    set_entry_width(root, 1280);
    auto reopened = open(a_, root);
    ASSERT_TRUE(reopened && *reopened) << error_json(reopened).dump();
    EXPECT_EQ((*reopened)->project_settings.default_sequence_width, 1920u);
    EXPECT_EQ(window_of(*a_.state).project.project_settings.default_sequence_width, 1920u);

    // By id, through the dispatcher, to the same folder.
    const std::string id = folder_id(root);
    const std::string by_id = call("open_project_by_id", {{"projectId", id}});
    ASSERT_TRUE(by_id.starts_with("json:")) << by_id;
    EXPECT_EQ(nlohmann::json::parse(by_id.substr(5))["project_info"]["name"], "Registered");
    EXPECT_EQ(a_.sql("SELECT count(*) FROM projects;"), "1\n");
}

TEST_F(OpenRoad, RefusalsLeaveTheWindowAsItWas) {
    const fs::path shown = folder("Shown");
    ASSERT_TRUE(open(a_, shown));
    const std::string shown_id = folder_id(shown);

    // A registered folder that now holds another project's id.
    const fs::path other = folder("Other");
    ASSERT_TRUE(open(a_, other, OpenPolicy::Replace, std::nullopt, state::app::testing::make_main_state()));
    const std::string other_id = folder_id(other);
    const std::string stranger = ProjectId::random().to_string();
    auto meta = nlohmann::json::parse(test::read_text(other / ".tavik" / "meta.json"));
    meta["project_id"] = stranger;
    test::write_text(other / ".tavik" / "meta.json", meta.dump(2));

    const fs::path gone = folder("Gone");
    ASSERT_TRUE(open(a_, gone, OpenPolicy::Replace, std::nullopt, state::app::testing::make_main_state()));
    const std::string gone_id = folder_id(gone);
    fs::remove_all(gone);
    const std::string unknown = ProjectId::random().to_string();

    struct Case {
        std::string project_id;
        std::string answer;
    };
    const Case cases[] = {
        {other_id, nlohmann::json{{"code", "ProjectIdentityMismatch"},
                                  {"details", {{"expected", other_id}, {"found", stranger}}}}
                       .dump()},
        {unknown, nlohmann::json{{"code", "ProjectLocationMissing"},
                                 {"details", {{"project_id", unknown}, {"last_known_path", ""}}}}
                      .dump()},
        {gone_id, nlohmann::json{{"code", "ProjectLocationMissing"},
                                 {"details", {{"project_id", gone_id}, {"last_known_path", gone.string()}}}}
                      .dump()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(call("open_project_by_id", {{"projectId", c.project_id}}), "error:" + c.answer) << c.project_id;
    }
    const std::string bad = call("open_project_by_id", {{"projectId", "not-a-uuid"}});
    EXPECT_TRUE(bad.starts_with(R"(error:{"code":"ProjectRepository","details":"invalid project_id: )")) << bad;

    // Ownership: the workspace records one team, the caller asks for another.
    ASSERT_TRUE(runtime::block_on(
        write_team_ownership_to_workspace(shown, shown_id, "team-a", std::nullopt, std::nullopt, std::nullopt)));
    EXPECT_EQ(error_json(open(a_, shown, OpenPolicy::Replace, CatalogProjectOwnership::team("team-b"))),
              (nlohmann::json{{"code", "ProjectRepository"},
                              {"details", "workspace ownership disagrees with the requested Project authority"}}));
    // The catalogue recorded personal ownership; a team asked of it is refused.
    const fs::path personal = folder("Personal");
    ASSERT_TRUE(open(a_, personal, OpenPolicy::Replace, std::nullopt, state::app::testing::make_main_state()));
    EXPECT_EQ(error_json(open(a_, personal, OpenPolicy::Replace, CatalogProjectOwnership::team("team-b"))),
              (nlohmann::json{{"code", "ProjectRepository"},
                              {"details",
                               R"(project ownership conflict: existing Personal, requested Team { team_id: "team-b" })"}}));

    const Window window = window_of(*a_.state);
    ASSERT_TRUE(window.id);
    EXPECT_EQ(window.id->to_string(), shown_id);
    EXPECT_EQ(window.project.project_info.name, "Shown");
}

// Team project creation asks for a team: the folder is adopted under it and
// the workspace learns its team.
TEST_F(OpenRoad, ARequestedTeamIsRecordedInTheCatalogueAndTheWorkspace) {
    const fs::path root = folder("Team Cut");
    auto opened = open(a_, root, OpenPolicy::Replace, CatalogProjectOwnership::team("team-a"));
    ASSERT_TRUE(opened && *opened) << error_json(opened).dump();
    EXPECT_EQ(a_.sql("SELECT ownership_kind, owner_team_id FROM projects;"), "team|team-a\n");
    auto recorded = workspace_server_ownership(root);
    ASSERT_TRUE(recorded && *recorded);
    EXPECT_EQ(**recorded, CatalogProjectOwnership::team("team-a"));
    // Reopened without a request, it stays the team's.
    ASSERT_TRUE(open(a_, root));
    EXPECT_EQ(a_.sql("SELECT ownership_kind, owner_team_id FROM projects;"), "team|team-a\n");
}

TEST_F(OpenRoad, APendingCanvasOfAFolderProjectIsRefusedBeforeAnythingIsMade) {
    const fs::path root = folder("Pending");
    const std::string marker_id = ProjectId::random().to_string();
    test::write_text(root / ".tavik-canvas-materialization-pending.json",
               nlohmann::json{{"schema", 1},
                              {"project_id", marker_id},
                              {"revision_id", ProjectId::random().to_string()},
                              {"content_hash", std::string(64, 'a')}}
                   .dump(2));
    EXPECT_EQ(error_json(open(a_, root)),
              (nlohmann::json{{"code", "ProjectCorrupted"},
                              {"details", "Canvas portable materialization is pending for project " + marker_id +
                                              ", but this app-data profile has no accepted SQLite revision to heal " +
                                              root.string()}}));
    EXPECT_FALSE(fs::exists(root / ".tavik"));
    EXPECT_FALSE(window_of(*a_.state).open);
    EXPECT_EQ(a_.sql("SELECT count(*) FROM projects;"), "0\n");
}

TEST_F(OpenRoad, ResumeDeclinesIntoAWindowThatShowsAProject) {
    const fs::path shown = folder("Shown");
    ASSERT_TRUE(open(a_, shown));
    const std::string shown_id = folder_id(shown);
    const fs::path last = folder("Last Session");

    EXPECT_EQ(call("resume_session_project", {{"path", last.string()}}), "json:null");
    const Window window = window_of(*a_.state);
    ASSERT_TRUE(window.id);
    EXPECT_EQ(window.id->to_string(), shown_id);
    // The catalogue steps ran before the decline.
    EXPECT_EQ(a_.sql("SELECT count(*) FROM projects;"), "2\n");

    // Into an empty window it opens like open_project.
    auto empty = state::app::testing::make_main_state();
    auto resumed = runtime::block_on(
        resume_session_project(&a_.app, std::make_shared<state::ProjectSession>(empty), last.string()));
    ASSERT_TRUE(resumed && *resumed) << error_json(resumed).dump();
    EXPECT_EQ((*resumed)->project_info.name, "Last Session");
    EXPECT_EQ(window_of(*empty).id->to_string(), folder_id(last));
}

TEST_F(OpenRoad, AParkedProjectBlocksOnlyAWindowThatShowsOne) {
    const fs::path first = folder("First");
    const fs::path second = folder("Second");
    home_parked_project::PARKED.lock()->emplace(home_parked_project::HomeParkedProject{"First"});
    auto empty_window = open(a_, first);
    EXPECT_TRUE(empty_window) << error_json(empty_window).dump();
    EXPECT_EQ(error_json(open(a_, second)),
              (nlohmann::json{{"code", "EditRejected"}, {"details", "The open project is still running behind Home"}}));
    home_parked_project::PARKED.lock()->reset();
    EXPECT_TRUE(open(a_, second));
}

// Profile B saved the folder after profile A last wrote it. A opens the
// folder's version, keeps its own as a separate project copy, announces the
// copy, and becomes the folder's writer, so a second open preserves nothing.
TEST_F(OpenRoad, AFolderSavedByAnotherCatalogueWinsAndTheLocalWorkIsKept) {
    const fs::path root = folder("Shared Cut");
    ASSERT_TRUE(open(a_, root));
    const std::string id = folder_id(root);

    Profile b(scratch_.path() / "profile-b");
    ASSERT_TRUE(open(b, root));
    ASSERT_EQ(b.sql("SELECT id FROM projects;"), id + "\n");
    // B's save: the folder's timeline changes and the stamp names B's head.
    set_entry_width(root, 1280);
    const std::string head =
        b.sql("SELECT id || '|' || head_revision_number || '|' || head_revision_id FROM documents WHERE project_id = '" +
              id + "' AND kind = 'timeline';");
    const auto parts = [&] {
        std::vector<std::string> out;
        std::string rest = head.substr(0, head.find('\n'));
        for (std::size_t bar; (bar = rest.find('|')) != std::string::npos; rest = rest.substr(bar + 1)) {
            out.push_back(rest.substr(0, bar));
        }
        out.push_back(rest);
        return out;
    }();
    ASSERT_EQ(parts.size(), 3u) << head;
    test::write_text(root / ".tavik" / "materialization.json",
               nlohmann::json{{"schema", 1},
                              {"project_id", id},
                              {"timeline_document_id", parts[0]},
                              {"timeline_head", {{"revision", std::stoull(parts[1])}, {"revision_id", parts[2]}}},
                              {"files", nlohmann::json::object()}}
                   .dump(2));
    const std::string a_timeline =
        a_.sql("SELECT id FROM documents WHERE project_id = '" + id + "' AND kind = 'timeline';");

    auto opened = open(a_, root);
    ASSERT_TRUE(opened && *opened) << error_json(opened).dump();
    EXPECT_EQ((*opened)->project_settings.default_sequence_width, 1280u);
    EXPECT_EQ(window_of(*a_.state).project.project_settings.default_sequence_width, 1280u);

    // The copy: a second catalogue project, announced to the window.
    EXPECT_EQ(a_.sql("SELECT count(*) FROM projects WHERE id <> '" + id + "';"), "1\n");
    const std::string copy_id = a_.sql("SELECT id FROM projects WHERE id <> '" + id + "';");
    std::size_t preserved = 0;
    for (const auto& e : a_.app.emitted()) {
        if (e.event != "workspace://local-work-preserved") continue;
        ++preserved;
        EXPECT_EQ(e.payload["project_id"].get<std::string>() + "\n", copy_id);
        EXPECT_TRUE(e.payload.contains("name"));
    }
    EXPECT_EQ(preserved, 1u);
    // The folder is now this catalogue's: the stamp names A's timeline.
    const auto stamp = nlohmann::json::parse(test::read_text(root / ".tavik" / "materialization.json"));
    EXPECT_EQ(stamp["timeline_document_id"].get<std::string>() + "\n", a_timeline);

    ASSERT_TRUE(open(a_, root));
    std::size_t after = 0;
    for (const auto& e : a_.app.emitted()) after += e.event == "workspace://local-work-preserved";
    EXPECT_EQ(after, 1u);
    EXPECT_EQ(a_.sql("SELECT count(*) FROM projects;"), "2\n");
    EXPECT_EQ(window_of(*a_.state).project.project_settings.default_sequence_width, 1280u);
}

// An entry emptied behind a catalogue that never saw the project: the folder
// opens as damaged, not as an empty project, so no save deletes its sequence
// files; the repair takes the entry back from the history, and later opens
// (which trust the catalogue) show the repaired project, not the empty one.
TEST_F(OpenRoad, AnEmptiedEntryOpensDamagedAndItsRepairLasts) {
    const fs::path root = folder("Emptied");
    const fs::path entry = root / ".tavik" / "project.tavik";
    types::ProjectState cut;
    cut.project_info.name = "Emptied";
    cut.project_info.file_path = entry.string();
    for (const char* name : {"Edit", "Trailer"}) {
        types::Sequence sequence = make_seed_sequence(cut.project_settings);
        sequence.name = name;
        cut.sequences.push_back(std::move(sequence));
    }
    cut.active_sequence_id = cut.sequences.front().id;
    auto rendered = render_workspace(cut, root);
    ASSERT_TRUE(rendered) << rendered.error().to_string();
    for (const auto& file : rendered->files) test::write_text(file.path, file.contents);
    auto meta = render_meta_json(cut, std::nullopt, "Emptied", ProjectId::random().to_string());
    ASSERT_TRUE(meta);
    test::write_text(root / ".tavik" / "meta.json", *meta);
    ASSERT_TRUE(open(a_, root));
    const std::size_t sequences = window_of(*a_.state).project.sequences.size();
    ASSERT_EQ(sequences, 2u);
    const std::string healthy = test::read_text(entry);
    test::write_text(entry, "");

    Profile b(scratch_.path() / "profile-b");
    (void)b.state->project.local_catalog.set(state::LocalProjectCatalog::for_app(b.app));
    auto opened = open(b, root);
    ASSERT_TRUE(opened && *opened) << error_json(opened).dump();
    Window window = window_of(*b.state);
    EXPECT_EQ(window.mode, ProjectStorageMode::CorruptSplit);
    EXPECT_TRUE(window.project.sequences.empty());

    auto saved = runtime::block_on([&]() -> runtime::Task<Result<void>> {
        auto lifecycle = co_await b.state->project.lifecycle->lock();
        co_return co_await save_project_inner_with_canvas_under_lifecycle(&b.app, std::nullopt, entry, std::nullopt,
                                                                          *b.state);
    }());
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().to_string().find("Back Up and Repair"), std::string::npos) << saved.error().to_string();
    EXPECT_EQ(test::read_text(entry), "");
    EXPECT_EQ(test::shell_output("ls " + test::shell_quote((root / ".tavik" / "sequences").string()) + " | wc -l"),
              std::to_string(sequences) + "\n");

    auto repaired = runtime::block_on(repair_corrupt_split_entry_inner(b.state, root.string()));
    ASSERT_TRUE(repaired) << repaired.error().to_string();
    EXPECT_EQ(repaired->sequences.size(), sequences);
    EXPECT_EQ(test::read_text(entry), healthy);

    auto reopened = open(b, root);
    ASSERT_TRUE(reopened && *reopened) << error_json(reopened).dump();
    window = window_of(*b.state);
    EXPECT_EQ(window.mode, ProjectStorageMode::SplitWorkspace);
    EXPECT_EQ(window.project.sequences.size(), sequences);
}

TEST_F(OpenRoad, AnExpectedIdIsCheckedAgainstTheFolder) {
    const fs::path root = folder("Again");
    ASSERT_TRUE(open(a_, root));
    auto inner = runtime::block_on(open_project_path_inner(a_.app, a_.state, root.string(), std::nullopt,
                                                           ProjectId::parse(folder_id(root)).value()));
    ASSERT_TRUE(inner) << error_json(inner).dump();
    EXPECT_EQ(inner->project_info.name, "Again");
    const std::string wrong = ProjectId::random().to_string();
    auto mismatch = runtime::block_on(
        open_project_path_inner(a_.app, a_.state, root.string(), std::nullopt, ProjectId::parse(wrong).value()));
    EXPECT_EQ(error_json(mismatch), (nlohmann::json{{"code", "ProjectIdentityMismatch"},
                                                    {"details", {{"expected", wrong}, {"found", folder_id(root)}}}}));
}

}  // namespace
}  // namespace tavik::commands::project
