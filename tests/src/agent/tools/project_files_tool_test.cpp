// The project file tools through the dispatcher, against the product-server
// stand-in: who may read and write (personal, team "review", a wrongly
// cased "Manage", a moved copy, an account switch), the context the model
// must send back, the staging rule, and each tool's main path and refusals,
// a staged delete undone from the project trash among them.

#include <gtest/gtest.h>

#include <fstream>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/project_files.hpp"
#include "agent/tools/project_files_access.hpp"
#include "commands/project/trash.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "src/commands/project/server_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/project_sessions.hpp"
#include "support/pdf_fixture.hpp"
#include "support/sqlite_cli.hpp"
#include "utils/hash.hpp"

namespace tavik::commands::agent_tools {
namespace {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
using project::testing::read_file;
using project::testing::write_file;
using repo::CatalogProjectOwnership;
using Json = nlohmann::json;

class ProjectFilesTool : public project::testing::ServerProjectFixture {
protected:
    void SetUp() override {
        ServerProjectFixture::SetUp();
        write_file(root() / "scripts" / "intro.md", "hello intro\n");
        write_file(root() / "notes.txt", "one two one\n");
    }

    void own(const CatalogProjectOwnership& ownership) {
        ASSERT_TRUE(repository_->classify_project_ownership(project_id_, CatalogProjectOwnership::unknown(), ownership));
    }
    // A team project the server grants `access` to, synced for acct-a.
    void team_with_access(std::string access) {
        own(CatalogProjectOwnership::team("team-1"));
        repo::SqliteProjectSync sync(repository_);
        ASSERT_TRUE(sync.set_project_sync_mode(project_id_, repo::ProjectSyncMode::synced("acct-a"), stand_in_.base_url()));
        test::StandInTeamProject project;
        project.project_id = project_id_.to_string();
        project.team_id = "team-1";
        project.name = "Cut One";
        project.sync_state = "ready";
        project.access = std::move(access);
        stand_in_.put_team_project(std::move(project));
    }
    std::size_t binding_requests() const {
        return stand_in_.recorded("GET", "/v0/collab/projects/" + project_id_.to_string() + "/sync-binding").size();
    }

    // A project adopted whole, as opening a folder does, and open in the
    // window: the trash and the media import keep the media bin in the
    // catalogue's timeline document, which a bare registration lacks.
    fs::path adopt_and_open() {
        const fs::path folder = root("adopted");
        fs::create_directories(folder / ".tavik");
        write_file(folder / "notes.txt", "one two one\n");
        write_file(folder / "scripts" / "intro.md", "hello intro\n");
        const auto id = types::project_model::ProjectId::random();
        types::ProjectState project;
        project.project_info.name = "Adopted";
        project.project_info.file_path = (folder / ".tavik" / "project.tavik").string();
        auto adoption = runtime::block_on(project::build_workspace_adoption_with_canvas(std::nullopt, id.uuid(), folder, project));
        EXPECT_TRUE(adoption) << adoption.error().to_string();
        if (!adoption) return folder;
        adoption->ownership = CatalogProjectOwnership::personal();
        EXPECT_TRUE(repository_->adopt_workspace(*adoption));
        runtime::block_on([](state::app::AppState& s, types::ProjectState p, types::project_model::ProjectId pid) -> runtime::Task<void> {
            {
                auto held = co_await s.project.project.write();
                *held = std::move(p);
            }
            auto slot = co_await s.project.project_id.write();
            *slot = pid;
        }(*state_, project, id));
        state_->project.local_catalog.set(state::LocalProjectCatalog::for_app(app_));
        project_id_ = id;
        return folder;
    }

    ToolOutcome call(const std::string& name, Json args, bool approved = false) {
        return call_text(name, args.dump(), approved);
    }
    ToolOutcome call_text(const std::string& name, std::string args, bool approved = false) {
        ToolCall tool_call{name, std::move(args), &app_, state_, ToolCtx{}, approved};
        return runtime::block_on(dispatch_tool(std::move(tool_call)));
    }
    // A first browse's context.
    Json context() {
        const ToolOutcome browsed = call("browse_project_files", Json::object());
        EXPECT_FALSE(browsed.is_error) << browsed.result;
        return browsed.is_error ? Json() : Json::parse(browsed.result).at("context");
    }
    Json ok(const std::string& name, Json args, bool approved = false) {
        if (!args.contains("context")) args["context"] = context();
        const ToolOutcome outcome = call(name, args, approved);
        EXPECT_FALSE(outcome.is_error) << name << ": " << outcome.result;
        return Json::parse(outcome.result);
    }
    std::string refused(const std::string& name, Json args, bool approved = false) {
        const ToolOutcome outcome = call(name, args, approved);
        EXPECT_TRUE(outcome.is_error) << name << ": " << outcome.result;
        return Json::parse(outcome.result).value("error", std::string());
    }
    std::string with_context(const std::string& name, Json args, bool approved = false) {
        args["context"] = context();
        return refused(name, std::move(args), approved);
    }
};

TEST(ProjectFilesAccessRule, AccessLevelsByExactText) {
    const struct {
        const char* access;
        bool read;
        bool write;
    } cases[] = {{"manage", true, true}, {"edit", true, true},   {"review", true, false},
                 {"view", true, false},  {"Manage", false, false}, {"", false, false}, {"owner", false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(project_files_access::allowed(c.access, false), c.read) << c.access;
        EXPECT_EQ(project_files_access::allowed(c.access, true), c.write) << c.access;
    }
}

TEST_F(ProjectFilesTool, PersonalProjectNeedsNoServerRequestAndReturnsItsContext) {
    own(CatalogProjectOwnership::personal());
    const Json browsed = ok("browse_project_files", Json::object());
    const Json expected_context = {{"root", fs::canonical(root()).string()},
                                   {"project_id", project_id_.to_string()},
                                   {"auth_generation", browsed["context"]["auth_generation"]},
                                   {"account_id", "acct-a"},
                                   {"server_origin", stand_in_.base_url()}};
    EXPECT_EQ(browsed["context"], expected_context);
    EXPECT_EQ(binding_requests(), 0u);
    std::vector<std::string> paths;
    for (const auto& entry : browsed["entries"]) paths.push_back(entry["path"]);
    EXPECT_EQ(paths, (std::vector<std::string>{"notes.txt", "scripts", "scripts/intro.md"}));
    EXPECT_EQ(browsed["next_offset"], nullptr);
    EXPECT_EQ(browsed["scan_truncated"], false);

    // Every other tool needs the context back, even with a right path.
    EXPECT_EQ(refused("read_project_file", {{"path", "notes.txt"}}),
              "Agent tool rejected: context is required; call browse_project_files with {} first, then retry this "
              "tool with the returned context unchanged, even when the path is already known");
    const Json read = ok("read_project_file", {{"path", "notes.txt"}});
    EXPECT_EQ(read["text"], "one two one\n");
    EXPECT_EQ(read["sha256"], utils::sha256_hex("one two one\n"));
}

TEST_F(ProjectFilesTool, TeamReviewReadsButNeverWrites) {
    team_with_access("review");
    EXPECT_EQ(ok("read_project_file", {{"path", "notes.txt"}})["text"], "one two one\n");
    EXPECT_GT(binding_requests(), 0u);
    const std::string denied = "Agent tool rejected: project access does not permit this operation";
    EXPECT_EQ(with_context("edit_project_file", {{"path", "notes.txt"}}, true), denied);
    EXPECT_EQ(with_context("create_project_file", {{"path", "new.md"}, {"text", "x"}}, true), denied);
    EXPECT_EQ(with_context("delete_project_file", {{"path", "notes.txt"}}, true), denied);
    EXPECT_EQ(with_context("save_project_file_as_pdf", {{"path", "page.html"}}), denied);
    EXPECT_FALSE(fs::exists(root() / "new.md"));
}

TEST_F(ProjectFilesTool, ManageInAnotherLetterCaseIsRefused) {
    team_with_access("Manage");
    EXPECT_EQ(refused("browse_project_files", Json::object()),
              "Agent tool rejected: project access does not permit this operation");
}

TEST_F(ProjectFilesTool, UnknownOwnershipNoProjectAndAMovedCopyAreRefused) {
    EXPECT_EQ(refused("browse_project_files", Json::object()), "Agent tool rejected: project ownership is unknown");

    own(CatalogProjectOwnership::personal());
    // The same project opened from a copy of its folder elsewhere.
    fs::copy(root(), root("p1-copy"), fs::copy_options::recursive);
    runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
        auto project = co_await s.project.project.write();
        project->project_info.file_path = std::move(entry);
    }(*state_, (root("p1-copy") / ".tavik" / "project.tavik").string()));
    EXPECT_EQ(refused("browse_project_files", Json::object()),
              "Agent tool rejected: active project root does not match its catalog binding");

    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto id = co_await s.project.project_id.write();
        *id = std::nullopt;
    }(*state_));
    EXPECT_EQ(refused("browse_project_files", Json::object()),
              "Agent tool rejected: open a registered project before accessing files");
}

TEST_F(ProjectFilesTool, AnAccountSwitchMakesTheOldContextStale) {
    own(CatalogProjectOwnership::personal());
    const Json before = context();
    sign_in("tok-b", "acct-b");
    const std::string stale = refused("read_project_file", {{"path", "notes.txt"}, {"context", before}});
    EXPECT_EQ(stale,
              "Agent tool rejected: context.auth_generation, context.account_id does not match the open project; copy "
              "`context` exactly from the latest browse_project_files result, or browse again if the project or "
              "account changed");
    EXPECT_EQ(ok("read_project_file", {{"path", "notes.txt"}})["context"]["account_id"], "acct-b");
}

TEST_F(ProjectFilesTool, StagedToolsRunOnlyWhenApprovedAndTheContextComesFirst) {
    own(CatalogProjectOwnership::personal());
    Json stale = context();
    stale["auth_generation"] = stale["auth_generation"].get<std::uint64_t>() + 7;
    EXPECT_NE(refused("edit_project_file", {{"path", "notes.txt"}, {"context", stale}}).find("context.auth_generation"),
              std::string::npos);
    EXPECT_EQ(with_context("edit_project_file", {{"path", "notes.txt"}}),
              "Agent tool rejected: stage file/SQLite changes in propose_changes and wait for Accept");
    EXPECT_EQ(with_context("mutate_project_sqlite", {{"path", "db.sqlite"}}),
              "Agent tool rejected: stage file/SQLite changes in propose_changes and wait for Accept");
}

TEST_F(ProjectFilesTool, ArgumentLimitAndUnknownKeys) {
    own(CatalogProjectOwnership::personal());
    std::string exact = R"({"path":")";
    exact += std::string(2'097'152 - exact.size() - 2, 'a');
    exact += R"("})";
    ASSERT_EQ(exact.size(), 2'097'152u);
    const ToolOutcome parsed = call_text("browse_project_files", exact);
    EXPECT_EQ(parsed.result.find("exceed 2 MiB"), std::string::npos) << parsed.result.substr(0, 200);
    const ToolOutcome over = call_text("browse_project_files", exact + " ");
    EXPECT_EQ(Json::parse(over.result)["error"], "Agent tool rejected: tool arguments exceed 2 MiB");
    const std::string unknown = refused("browse_project_files", {{"folder", "x"}});
    EXPECT_NE(unknown.find("folder"), std::string::npos) << unknown;
}

TEST_F(ProjectFilesTool, BrowseAndReadPagesAndTheFollowedPath) {
    own(CatalogProjectOwnership::personal());
    const Json sub = ok("browse_project_files", {{"path", "scripts"}});
    ASSERT_EQ(sub["entries"].size(), 1u);
    EXPECT_EQ(sub["entries"][0]["path"], "scripts/intro.md");
    EXPECT_EQ(ok("browse_project_files", {{"path", "scripts"}, {"offset", 1}})["entries"], Json::array());
    EXPECT_EQ(with_context("browse_project_files", {{"path", "scripts"}, {"offset", 2}}),
              "Agent tool rejected: offset exceeds result length");

    write_file(root() / "long.txt", std::string(9000, 'z'));
    EXPECT_EQ(with_context("read_project_file", {{"path", "long.txt"}, {"limit", 0}}),
              "Agent tool rejected: limit must be positive; read up to 8000 characters per page");
    const Json page = ok("read_project_file", {{"path", "long.txt"}, {"limit", 9000}});
    EXPECT_EQ(page["text"].get<std::string>().size(), 8000u);
    EXPECT_EQ(page["next_offset"], 8000);

    const Json followed = ok("read_project_file", {{"path", "intro.md"}});
    EXPECT_EQ(followed["text"], "hello intro\n");
    EXPECT_EQ(followed["path_followed"], (Json{{"requested", "intro.md"}, {"path", "scripts/intro.md"}}));
    EXPECT_EQ(with_context("edit_project_file", {{"path", "intro.md"}}, true),
              "Agent tool rejected: no such path 'intro.md'; did you mean 'scripts/intro.md'");

    // A PDF, also in capitals, is read through the PDF text reader.
    test::pdf::Page pdf_page;
    pdf_page.content = test::pdf::text(72, 700, 12, "Call sheet day two");
    test::pdf::write(root() / "SHEET.PDF", test::pdf::Document{{pdf_page}, std::nullopt});
    const Json pdf = ok("read_project_file", {{"path", "SHEET.PDF"}});
    EXPECT_NE(pdf["text"].get<std::string>().find("Call sheet day two"), std::string::npos) << pdf.dump();

    const Json found = ok("search_project_files", {{"query", "intro"}, {"content", true}});
    EXPECT_FALSE(found["entries"].empty());
}

TEST_F(ProjectFilesTool, EditNeedsTheReadDigestAndAUniqueMatch) {
    own(CatalogProjectOwnership::personal());
    const std::string digest = utils::sha256_hex("one two one\n");
    const std::string stale_text = "Agent tool rejected: file changed or old_text is not a unique match; read again";
    EXPECT_EQ(with_context("edit_project_file",
                           {{"path", "notes.txt"}, {"expected_sha256", digest}, {"old_text", "one"}, {"new_text", "1"}},
                           true),
              stale_text);
    EXPECT_EQ(with_context("edit_project_file",
                           {{"path", "notes.txt"}, {"expected_sha256", "00"}, {"old_text", "two"}, {"new_text", "2"}},
                           true),
              stale_text);
    const Json edited = ok("edit_project_file",
                           {{"path", "notes.txt"}, {"expected_sha256", digest}, {"old_text", "two"}, {"new_text", "2"}},
                           true);
    EXPECT_EQ(read_file(root() / "notes.txt"), "one 2 one\n");
    EXPECT_EQ(edited["sha256"], utils::sha256_hex("one 2 one\n"));
}

TEST_F(ProjectFilesTool, CreateRefusesBinaryKindsAndExistingFiles) {
    own(CatalogProjectOwnership::personal());
    EXPECT_EQ(with_context("create_project_file", {{"path", "still.png"}, {"text", "x"}}, true),
              "Agent tool rejected: create supports project text files up to 1 MiB; use media tools for binary files");
    EXPECT_EQ(with_context("create_project_file", {{"path", "a.md"}, {"text", std::string("a\0b", 3)}}, true),
              "Agent tool rejected: create supports project text files up to 1 MiB; use media tools for binary files");
    EXPECT_FALSE(with_context("create_project_file", {{"path", "notes.txt"}, {"text", "over"}}, true).empty());
    EXPECT_EQ(read_file(root() / "notes.txt"), "one two one\n");
}

TEST_F(ProjectFilesTool, DeleteNeedsAFreshnessKeyAndIsUndoneFromTheTrash) {
    const fs::path folder = adopt_and_open();
    const auto root = [&](const std::string& = "") { return folder; };
    EXPECT_EQ(with_context("delete_project_file", {{"path", "notes.txt"}}, true),
              "Agent tool rejected: pass expected_sha256 (read_project_file) or expected_modified (browse_project_files)");
    const Json listed = ok("browse_project_files", Json::object());
    std::string folder_stamp;
    for (const auto& entry : listed["entries"]) {
        if (entry["path"] == "scripts") folder_stamp = entry["modified"];
    }
    EXPECT_NE(with_context("delete_project_file", {{"path", "scripts"}, {"expected_modified", folder_stamp}}, true)
                  .find("only a file can be deleted"),
              std::string::npos);

    const Json deleted = ok("delete_project_file",
                            {{"path", "notes.txt"}, {"expected_sha256", utils::sha256_hex("one two one\n")}}, true);
    ASSERT_FALSE(fs::exists(root() / "notes.txt"));
    EXPECT_EQ(deleted["recovery"], "Project Trash or editor Undo; no permanent deletion");
    EXPECT_EQ(deleted["bin_state"], "offline until restored");
    const auto operation = utils::Uuid::parse(deleted["trash"]["operationId"].get<std::string>());
    ASSERT_TRUE(operation);
    EXPECT_GT(deleted["trash"]["expiresAtMs"].get<std::int64_t>(), 0);

    auto session = std::make_shared<state::ProjectSession>(state_);
    ASSERT_TRUE(runtime::block_on(project::trash::restore_project_trash_operation(&app_, session, *operation)));
    EXPECT_EQ(read_file(root() / "notes.txt"), "one two one\n");
}

TEST_F(ProjectFilesTool, ACreatedTextFileIsImportedAndAnnounced) {
    const fs::path folder = adopt_and_open();
    const Json created = ok("create_project_file", {{"path", "scripts/plan.md"}, {"text", "# Plan\n"}}, true);
    EXPECT_EQ(read_file(folder / "scripts" / "plan.md"), "# Plan\n");
    EXPECT_EQ(created["path"], "scripts/plan.md");
    EXPECT_EQ(created["sha256"], utils::sha256_hex("# Plan\n"));
    EXPECT_TRUE(utils::Uuid::parse(created["media_id"].get<std::string>()));
    bool announced = false;
    for (const auto& e : app_.emitted()) {
        announced |= e.event == "project:files-changed" &&
                     e.payload == Json{{"paths", {"scripts/plan.md"}}, {"kind", "created"}};
    }
    EXPECT_TRUE(announced);
    // A folder that does not exist is no place to create in.
    EXPECT_FALSE(with_context("create_project_file", {{"path", "drafts/new/plan.md"}, {"text", "x"}}, true).empty());
}

TEST_F(ProjectFilesTool, SqliteToolsGoThroughTheLocatedDatabase) {
    own(CatalogProjectOwnership::personal());
    fs::create_directories(root() / "data");
    ASSERT_TRUE(test::sqlite_cli(root() / "data" / "shots.db", "CREATE TABLE shots(id INTEGER PRIMARY KEY, name TEXT);"
                                                                 "INSERT INTO shots(name) VALUES ('wide');"));
    Json inspected = ok("inspect_project_sqlite", {{"path", "shots.db"}});
    EXPECT_EQ(inspected["path_followed"], (Json{{"requested", "shots.db"}, {"path", "data/shots.db"}}));
    EXPECT_TRUE(inspected.contains("revision"));
    Json rows = ok("query_project_sqlite", {{"path", "data/shots.db"}, {"table", "shots"}});
    ASSERT_EQ(rows["rows"].size(), 1u);
    // The helpers' refusals reach the model as the tool's rejection.
    EXPECT_NE(with_context("query_project_sqlite", {{"path", "data/shots.db"}, {"table", "nope"}}).find("Agent tool rejected: "),
              std::string::npos);
}

TEST_F(ProjectFilesTool, PdfOutputMustBeNewAndCatalogNeedsTheWindowCatalog) {
    own(CatalogProjectOwnership::personal());
    EXPECT_EQ(with_context("save_project_file_as_pdf", {{"path", "notes.txt"}}),
              "Agent tool rejected: save_project_file_as_pdf prints an .html file");
    write_file(root() / "page.html", "<p>x</p>");
    write_file(root() / "page.pdf", "%PDF");
    EXPECT_EQ(with_context("save_project_file_as_pdf", {{"path", "page.html"}}),
              "Agent tool rejected: output_path already exists; choose another name");
    EXPECT_EQ(with_context("save_project_file_as_pdf", {{"path", "page.html"}, {"output_path", "page.txt"}}),
              "Agent tool rejected: output_path must end in .pdf");

    EXPECT_EQ(with_context("inspect_project_catalog", Json::object()),
              "Agent tool rejected: project catalog is unavailable");
    state_->project.local_catalog.set(state::LocalProjectCatalog::for_app(app_));
    const Json summary = ok("inspect_project_catalog", Json::object());
    EXPECT_EQ(summary["live_dirty"], false);
    EXPECT_TRUE(summary.contains("context"));
}

TEST(ProjectFileChanges, PictureJoinsAnObjectOrWrapsAnythingElse) {
    const Json picture = {{"frames", 2}};
    EXPECT_EQ(project_file_changes::with_picture(R"({"ok":true,"picture":1})", picture),
              R"({"ok":true,"picture":{"frames":2}})");
    EXPECT_EQ(project_file_changes::with_picture("[1,2]", picture), R"({"picture":{"frames":2},"result":"[1,2]"})");
    EXPECT_EQ(project_file_changes::with_picture("not json", picture),
              R"({"picture":{"frames":2},"result":"not json"})");
}

}  // namespace
}  // namespace tavik::commands::agent_tools
