// The save funnel through the `save_project` command: where a request goes,
// the audit line it leaves whatever happens, the refusals while an edit is
// under way, and what the page hears afterwards; and the save as one step:
// a child edits and saves a generated project through the open road and the
// body of `save_project` with a real catalogue and is killed at random
// moments, and every reopen and every folder-only read shows the state
// before or after one save, every child saves again and the folder's
// history passes `git fsck`.

#include "commands/project/save.hpp"

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "edit/edit_command.hpp"
#include "persistence/open/new_open_seed.hpp"
#include "server/project_sync.hpp"
#include "persistence/save/save_commit.hpp"
#include "creation_fixture.hpp"
#include "support/save_kill_loop.hpp"
#include "support/scratch_dir.hpp"
#include "state/app/app_state.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using state::app::ProjectStorageMode;

class SaveProject : public testing::CreationFixture {
protected:
    void SetUp() override {
        if (const char* data = std::getenv("XDG_DATA_HOME")) saved_data_home_ = data;
        ::setenv("XDG_DATA_HOME", (scratch() / "xdg-data").c_str(), 1);
        CreationFixture::SetUp();
        auto bound = register_save_commands(dispatcher_);
        ASSERT_TRUE(bound) << bound.error().to_string();
        runtime::block_on([this]() -> runtime::Task<void> {
            auto project = co_await state_->project.project.write();
            project->sequences.push_back(make_seed_sequence(project->project_settings));
            project->active_sequence_id = project->sequences.front().id;
            project->is_dirty = true;
        }());
    }
    void TearDown() override {
        CreationFixture::TearDown();
        if (saved_data_home_) {
            ::setenv("XDG_DATA_HOME", saved_data_home_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }

    std::vector<std::string> audit_lines() const {
        auto folder = utils::data_dir();
        if (!folder) return {};
        std::vector<std::string> lines;
        std::istringstream in(testing::read_text(*folder / "save-audit.log"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::size_t events(std::string_view name) const {
        std::size_t n = 0;
        for (const auto& e : app_.emitted()) n += e.event == name;
        return n;
    }
    std::optional<std::chrono::system_clock::time_point> last_saved_at() const {
        return runtime::block_on([this]() -> runtime::Task<std::optional<std::chrono::system_clock::time_point>> {
            auto held = co_await state_->project.auto_save.last_saved_at.lock();
            co_return *held;
        }());
    }
    void record(std::optional<std::string> path, std::optional<ProjectStorageMode> mode) {
        runtime::block_on([&]() -> runtime::Task<void> {
            {
                auto project = co_await state_->project.project.write();
                project->project_info.file_path = path;
            }
            if (mode) co_await state_->project.install_storage_mode(*mode);
        }());
    }

    std::optional<std::string> saved_data_home_;
};

// "<RFC 3339 UTC> pid=<n> " and the rest.
const std::regex kLinePrefix(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}\+00:00 pid=\d+ )");

TEST_F(SaveProject, AFirstSaveIntoANewFolderWritesTheWorkspaceAndAnEditSavedInPlaceIsCommitted) {
    const fs::path cut = scratch() / "Cut";
    EXPECT_EQ(call("save_project", {{"path", cut.string()}}), "json:null");

    EXPECT_TRUE(fs::is_regular_file(cut / ".tavik" / "project.tavik"));
    EXPECT_EQ(window_project().project_info.file_path, (cut / ".tavik" / "project.tavik").string());
    EXPECT_FALSE(window_project().is_dirty);
    EXPECT_TRUE(last_saved_at());
    EXPECT_EQ(events(project_sync::PROJECT_SYNC_STATE_EVENT), 1u);
    EXPECT_EQ(events(HISTORY_UPDATED_EVENT), 1u);

    const auto lines = audit_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_search(lines[0], kLinePrefix)) << lines[0];
    const std::string tail = " requested=" + cut.string() + " session=None storage_mode=None workspace resolved=" +
                             cut.string();
    EXPECT_TRUE(lines[0].ends_with(tail)) << lines[0];

    // The folder's new history holds the first save, committed as it was
    // written; an edit saved in place is committed too and every window
    // hears of each.
    const utils::Uuid sequence = window_project().sequences.front().id;
    runtime::block_on([this]() -> runtime::Task<void> {
        auto project = co_await state_->project.project.write();
        project->sequences.front().name = "Scene one";
        project->is_dirty = true;
    }());
    runtime::block_on(state_->project.dirty->mark_sequence(sequence));
    const fs::path entry = cut / ".tavik" / "project.tavik";
    EXPECT_EQ(call("save_project", {{"path", entry.string()}}), "json:null");
    EXPECT_EQ(events(HISTORY_UPDATED_EVENT), 2u);
    EXPECT_EQ(events(project_sync::PROJECT_SYNC_STATE_EVENT), 2u);
    const auto again = audit_lines();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_TRUE(again[1].ends_with(" session=Some(\"" + entry.string() +
                                   "\") storage_mode=Some(SplitWorkspace) workspace resolved=" + cut.string()))
        << again[1];
}

TEST_F(SaveProject, ALegacyFileIgnoresTheCanvasAndNamesItsModeInTheAuditLine) {
    const fs::path film = scratch() / "Film.tavik";
    EXPECT_EQ(call("save_project", {{"path", film.string()}, {"canvasContent", R"({"nodes": []})"}}), "json:null");

    EXPECT_TRUE(fs::is_regular_file(film));
    EXPECT_FALSE(fs::exists(scratch() / ".tavik"));
    EXPECT_EQ(window_project().project_info.name, "Film");
    const auto lines = audit_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" single-file resolved=" + film.string() + " ext=tavik mode=LegacySingle"))
        << lines[0];

    // Saved again in place: the line now names the project the window has.
    EXPECT_EQ(call("save_project", {{"path", film.string()}}), "json:null");
    const auto again = audit_lines();
    ASSERT_EQ(again.size(), 2u);
    EXPECT_NE(again[1].find(" session=Some(\"" + film.string() + "\") storage_mode=Some(LegacySingle) "),
              std::string::npos)
        << again[1];
}

TEST_F(SaveProject, ARefusedTargetIsAuditedAndAnsweredWithoutTouchingTheWindow) {
    const fs::path entry = scratch() / "Broken" / ".tavik" / "project.tavik";
    record(entry.string(), ProjectStorageMode::CorruptSplit);

    EXPECT_EQ(refused("save_project", {{"path", entry.string()}}),
              "EditRejected: Tavik detected a damaged split project and blocked overwriting it. Reopen the project "
              "and choose Back Up and Repair, or use File > Save As… to save the current edits to a new project "
              "folder");
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(last_saved_at());
    EXPECT_TRUE(window_project().is_dirty);
    EXPECT_EQ(events(project_sync::PROJECT_SYNC_STATE_EVENT), 0u);
    const auto lines = audit_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with(" storage_mode=Some(CorruptSplit) rejected error=Edit rejected: Tavik detected a "
                                   "damaged split project and blocked overwriting it. Reopen the project and choose "
                                   "Back Up and Repair, or use File > Save As… to save the current edits to a new "
                                   "project folder"))
        << lines[0];
}

TEST_F(SaveProject, AnEditUnderWayRefusesTheSaveAtOnce) {
    const auto opacity = [](double v) {
        return *commands::edit::read_edit_command({{"type", "SetClipOpacity"},
                                                   {"clip_id", "00000000-0000-4000-8000-000000000902"},
                                                   {"value", {{"type", "static"}, {"value", v}}}});
    };
    const struct {
        const char* what;
        std::function<void(state::app::AppState&)> start;
        std::string expected;
    } cases[] = {
        {"open undo group",
         [](state::app::AppState& s) {
             auto undo = runtime::block_on(s.project.undo.lock());
             undo->begin_sequence_group("drag", std::nullopt);
         },
         "EditRejected: An editing group is still in progress; save will retry when it finishes"},
        {"live edit",
         [&](state::app::AppState& s) {
             const types::ProjectState project = runtime::block_on([&]() -> runtime::Task<types::ProjectState> {
                 auto p = co_await s.project.project.read();
                 co_return *p;
             }());
             s.project.timeline_journal()->preview(project, *utils::Uuid::parse("00000000-0000-4000-8000-000000000900"),
                                                   opacity(0.3), std::vector{opacity(1.0)});
         },
         "EditRejected: A live edit is still in progress; save will retry after its final command"},
    };
    for (const auto& c : cases) {
        auto window = state::app::testing::make_main_state();
        sessions_->main_session = std::make_shared<state::ProjectSession>(window);
        state_ = window;
        c.start(*window);
        const fs::path cut = scratch() / c.what;
        EXPECT_EQ(refused("save_project", {{"path", cut.string()}}), c.expected) << c.what;
        EXPECT_FALSE(fs::exists(cut / ".tavik")) << c.what;
        EXPECT_FALSE(last_saved_at()) << c.what;
        EXPECT_TRUE(audit_lines().back().ends_with(" workspace resolved=" + cut.string())) << c.what;
    }
}

TEST(SaveAuditLine, ShowsTheSessionAndTheModeInTheirOptionalForms) {
    const auto at = std::chrono::sys_days(std::chrono::year_month_day(std::chrono::year(2026), std::chrono::month(12),
                                                                      std::chrono::day(20))) +
                    std::chrono::hours(2) + std::chrono::microseconds(17'000'042);
    EXPECT_EQ(save_audit_line(at, 41, "/v/Cut", std::nullopt, std::nullopt, "workspace resolved=/v/Cut"),
              "2026-12-20T02:00:17.000042+00:00 pid=41 requested=/v/Cut session=None storage_mode=None "
              "workspace resolved=/v/Cut");
    EXPECT_EQ(save_audit_line(at, 41, "/v/Cut", std::string("/v/Cut/.tavik/project.tavik"),
                              ProjectStorageMode::SplitWorkspace, "workspace resolved=/v/Cut"),
              "2026-12-20T02:00:17.000042+00:00 pid=41 requested=/v/Cut "
              "session=Some(\"/v/Cut/.tavik/project.tavik\") storage_mode=Some(SplitWorkspace) "
              "workspace resolved=/v/Cut");
}

namespace save_kill = test::save_kill;

// The child's side when this program is run again as one (a test process
// that already had threads cannot fork a usable copy of itself).
TEST(SaveKillLoop, ChildRole) {
    save_kill::run_child_from_env();
    GTEST_SKIP() << "runs only as the child of SaveKillLoop.EveryReopenIsOneSaveOrTheOneBefore";
}

TEST(SaveKillLoop, EveryReopenIsOneSaveOrTheOneBefore) {
    test::ScratchDir scratch{"save-kill-loop"};
    save_kill::Options options;
    options.dir = scratch.path();
    options.kills = 200;
    options.sequences = 3;
    options.clips_per_sequence = 20;
    options.seed = 89;
    // Four loops side by side keep the run near half a minute.
    options.lanes = 4;
    if (save_kill::thread_count() != 1) {
        options.exec_argv = {"/proc/self/exe", "--gtest_filter=SaveKillLoop.ChildRole"};
    }
    const save_kill::Counts counts = save_kill::run_loop(options);

    const std::string shown = fmt::format(
        "seed {} ({}): open {} us, save {} us; {} kills, {} reopens ({} before and {} after the interrupted save), "
        "{} folder reads, {} saves, {} fsck runs; {} ms to open, {} ms editing, {} ms reaping, {} ms checking",
        options.seed, counts.forked ? "forks" : "the program again", counts.open_time.count(),
        counts.save_time.count(), counts.kills, counts.opens, counts.opened_before, counts.opened_after,
        counts.folder_reads, counts.saves, counts.fsck_runs, counts.spent.to_open.count() / 1000,
        counts.spent.editing.count() / 1000, counts.spent.reaping.count() / 1000, counts.spent.checking.count() / 1000);
    for (const std::string& failure : counts.failures) ADD_FAILURE() << failure << "\n" << shown;
    EXPECT_EQ(counts.kills, options.kills) << shown;
    // `git fsck` ran after every kill and after each lane's last save.
    EXPECT_EQ(counts.fsck_runs, counts.kills + options.lanes) << shown;
    // The loop did what it is for: reopens through the road, folder reads,
    // saves between the kills, and kills that caught a save on either side
    // of its catalogue commit.
    EXPECT_GT(counts.opens, options.kills / 2) << shown;
    EXPECT_GT(counts.folder_reads, options.kills / 2) << shown;
    EXPECT_GT(counts.saves, options.kills / 4) << shown;
    EXPECT_GT(counts.opened_before, 0) << shown;
    EXPECT_GT(counts.opened_after, 0) << shown;
}

}  // namespace
}  // namespace tavik::commands::project
