// The agent's save and local document tools through the dispatcher, on a
// saved workspace project registered in a private catalogue.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "commands/agent_front_ends.hpp"
#include "ipc/dispatch.hpp"
#include "persistence/convert/convert_legacy.hpp"
#include "runtime/runtime.hpp"
#include "src/commands/project/server_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/hash.hpp"

namespace tavik::commands::agent_tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using project::testing::read_file;
using project::testing::write_file;

class AgentSaveAndDocumentTools : public project::testing::ServerProjectFixture {
protected:
    ToolOutcome call(const std::string& name, const Json& args,
                     std::shared_ptr<state::app::AppState> state = nullptr) {
        return runtime::block_on(dispatch_tool(ToolCall{name, args.dump(), &app_, state ? state : state_, {}}));
    }
    static Json body(const ToolOutcome& outcome) { return Json::parse(outcome.result); }
    static std::string error(const ToolOutcome& outcome) {
        EXPECT_TRUE(outcome.is_error) << outcome.result;
        return Json::parse(outcome.result).value("error", outcome.result);
    }
    // The folder adopted as a personal project, so the save may write it.
    void adopt_personal() {
        write_file(root() / ".tavik" / "meta.json",
                   Json{{"version", 3}, {"project_id", project_id_.to_string()}}.dump());
        types::ProjectState project = runtime::block_on([this]() -> runtime::Task<types::ProjectState> {
            auto live = co_await state_->project.project.read();
            co_return *live;
        }());
        auto adoption = runtime::block_on(
            project::build_workspace_adoption_with_canvas(std::nullopt, project_id_.uuid(), root(), project));
        ASSERT_TRUE(adoption) << adoption.error().to_string();
        adoption->ownership = state::local_project_repository::CatalogProjectOwnership::personal();
        ASSERT_TRUE(repository_->adopt_workspace(*adoption));
        runtime::block_on(state_->project.install_storage_mode(state::app::ProjectStorageMode::SplitWorkspace));
        runtime::block_on([this]() -> runtime::Task<void> {
            auto live = co_await state_->project.project.write();
            live->is_dirty = true;
        }());
    }
    // Documents join the Media Bin of a project that is on disk.
    void saved_project() {
        adopt_personal();
        ASSERT_FALSE(call("save_project", Json::object()).is_error);
    }
};

TEST_F(AgentSaveAndDocumentTools, SaveIsTheApplicationsOwnSave) {
    adopt_personal();
    const ToolOutcome keyed = call("save_project", {{"force", true}});
    EXPECT_EQ(error(keyed).rfind("invalid args for save_project: unknown field `force`, there are no fields", 0), 0u)
        << keyed.result;
    EXPECT_FALSE(fs::exists(root() / ".tavik" / "project.tavik"));

    const ToolOutcome saved = call("save_project", Json::object());
    ASSERT_FALSE(saved.is_error) << saved.result;
    EXPECT_EQ(saved.result, R"({"remaining_unsaved_changes":false,"saved":true})");
    EXPECT_TRUE(fs::is_regular_file(root() / ".tavik" / "project.tavik"));

    EXPECT_EQ(error(call("save_project", Json::object(), state::app::testing::make_main_state())),
              "Agent tool rejected: project has no saved location; choose its initial location in the app first");
}

TEST_F(AgentSaveAndDocumentTools, DocumentsAreCreatedBesideEachOtherNeverOver) {
    saved_project();
    EXPECT_EQ(call("list_local_documents", Json::object()).result, R"({"documents":[]})");

    const ToolOutcome first = call("create_local_document", {{"name", " Notes.md "}, {"text", "# Cut\nfirst\n"}});
    ASSERT_FALSE(first.is_error) << first.result;
    const Json made = body(first);
    EXPECT_EQ(made["name"], "Notes.md");
    EXPECT_EQ(made["path"], (root() / "Notes.md").string());
    EXPECT_EQ(made["sha256"], utils::sha256_hex("# Cut\nfirst\n"));
    EXPECT_EQ(fs::path(made["path"].get<std::string>()), root() / "Notes.md");
    EXPECT_FALSE(made["media_id"].get<std::string>().empty());
    EXPECT_EQ(first.result.find("\"media_id\""), 1u) << "keys in the order media_id, name, path, sha256";

    const ToolOutcome second = call("create_local_document", {{"name", "Notes"}, {"text", "other"}});
    ASSERT_FALSE(second.is_error) << second.result;
    EXPECT_EQ(body(second)["name"], "Notes-2.md");
    EXPECT_EQ(read_file(root() / "Notes.md"), "# Cut\nfirst\n");

    // A link is never a document, even with the right name.
    fs::create_symlink(root() / "Notes.md", root() / "link.md");
    fs::create_directories(root() / "folder.md");
    EXPECT_EQ(call("list_local_documents", Json::object()).result,
              R"({"documents":[{"bytes":5,"name":"Notes-2.md"},{"bytes":12,"name":"Notes.md"}]})");
    EXPECT_EQ(error(call("read_local_document", {{"name", "link"}})),
              "Agent tool rejected: document is not a regular file");
    EXPECT_EQ(error(call("read_local_document", {{"name", "absent"}})), "Agent tool rejected: document not found");

    const Json page = body(call("read_local_document", {{"name", "Notes"}}));
    EXPECT_EQ(page["text"], "# Cut\nfirst\n");
    EXPECT_EQ(page["name"], "Notes.md");
    const std::string digest = page["sha256"];

    const ToolOutcome stale = call("edit_local_document",
                                   {{"name", "Notes"}, {"expected_sha256", std::string(64, '0')},
                                    {"old_text", "first"}, {"new_text", "second"}});
    EXPECT_EQ(error(stale), "Agent tool rejected: document changed; read it again before editing");
    const ToolOutcome edited = call("edit_local_document", {{"expected_sha256", digest},
                                                            {"old_text", "first"},
                                                            {"new_text", "second"},
                                                            {"comment", "models add keys"}});
    ASSERT_FALSE(edited.is_error) << edited.result;
    EXPECT_EQ(read_file(root() / "Notes.md"), "# Cut\nsecond\n");
    EXPECT_EQ(body(edited)["sha256"], utils::sha256_hex("# Cut\nsecond\n"));
}

TEST_F(AgentSaveAndDocumentTools, NamesAndSizesOutsideTheRulesAreRefused) {
    saved_project();
    for (const std::string& name : std::vector<std::string>{".hidden", "a/b", "a:b", "  ", std::string(121, 'n')}) {
        EXPECT_EQ(error(call("create_local_document", {{"name", name}, {"text", "x"}})),
                  "Agent tool rejected: invalid Markdown filename")
            << name;
    }
    EXPECT_FALSE(call("create_local_document", {{"name", std::string(120, 'n')}, {"text", "x"}}).is_error);
    EXPECT_FALSE(call("create_local_document", {{"name", "long"}, {"text", std::string(200000, 'y')}}).is_error);
    EXPECT_EQ(error(call("create_local_document", {{"name", "longer"}, {"text", std::string(200001, 'y')}})),
              "Agent tool rejected: document exceeds size limit");
    EXPECT_FALSE(fs::exists(root() / "longer.md"));
    EXPECT_EQ(error(call("create_local_document", {{"name", "x"}})).rfind("invalid args for create_local_document: ", 0),
              0u);
}

// The page saves a document the same way, only into the project it expects.
TEST_F(AgentSaveAndDocumentTools, ThePageSavesADocumentIntoTheProjectItExpects) {
    saved_project();
    state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(register_front_end_commands(dispatcher));
    const auto save = [&](const std::string& expected_root) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call(
            "agent_save_local_document_cmd",
            Json{{"name", "Brief"}, {"text", "for the edit"}, {"expectedProjectRoot", expected_root}}, "main", &app_,
            recorder)));
        return ipc::testing::show(recorder.wait());
    };
    const std::string moved = save("/elsewhere");
    EXPECT_NE(moved.find("active project changed"), std::string::npos) << moved;
    EXPECT_FALSE(fs::exists(root() / "Brief.md"));
    const std::string saved = save(root().string());
    ASSERT_TRUE(saved.starts_with("json:")) << saved;
    const Json created = Json::parse(Json::parse(saved.substr(5)).get<std::string>());
    EXPECT_EQ(created["name"], "Brief.md");
    EXPECT_EQ(read_file(root() / "Brief.md"), "for the edit");
}

}  // namespace
}  // namespace tavik::commands::agent_tools
