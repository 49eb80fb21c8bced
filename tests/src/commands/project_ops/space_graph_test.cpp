// The AI studio space graph commands over a real catalogue and project
// folder: which copy answers a read, what a write commits, the pending
// marker around a failed file write, and what reaches a live session.

#include "commands/project_ops/space_graph.hpp"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/canvas_materialization.hpp"
#include "ipc/dispatch.hpp"
#include "ipc/project_sessions.hpp"
#include "runtime/runtime.hpp"
#include "server/collab.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "support/sqlite_cli.hpp"
#include "types/project.hpp"
#include "types/project_model/project_record.hpp"

namespace tavik::commands::project_ops {
namespace {

namespace fs = std::filesystem;
namespace canvas = project::canvas_materialization;
using types::project_model::ProjectId;

const ProjectId kProject = *ProjectId::parse("7d3b1f0a-2c4e-4a8b-9f61-0e5d2c7b9a13");

void write_all(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

class FakeLiveSession : public server::collab::LiveSession {
public:
    std::string project_id() const override { return kProject.to_string(); }
    bool queue(std::string frame_text, bool /*presence*/) override {
        std::lock_guard lock(mutex);
        frames.push_back(nlohmann::json::parse(frame_text));
        return true;
    }
    std::mutex mutex;
    std::vector<nlohmann::json> frames;
};

runtime::Task<Result<void>> disk_unplugged() { co_return std::unexpected(TavikError::io("disk unplugged")); }

class SpaceGraph : public ::testing::Test {
protected:
    void SetUp() override {
        catalog_ = state::LocalProjectCatalog::initialize(dir_.path() / "data");
        ASSERT_TRUE(catalog_.available());
        ASSERT_TRUE(app_.managed().manage(std::make_shared<state::LocalProjectCatalogSlot>(catalog_)));
        state_ = state::app::testing::make_main_state("Studio");
        ASSERT_TRUE(app_.managed().manage<ipc::ProjectSessionsView>(std::make_shared<state::ProjectSessions>(state_)));
        ASSERT_TRUE(register_space_graph_commands(dispatcher_));
        // The workspace locks of this test's own runtime folder.
        if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved_runtime_dir_ = v;
        fs::create_directories(dir_.path() / "run");
        fs::permissions(dir_.path() / "run", fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (dir_.path() / "run").c_str(), 1);
        fs::create_directories(root() / ".tavik");
        write_all(root() / ".tavik" / "project.tavik", "project {\n    width: 1920\n}\n");
        // A split workspace as the open found it on disk.
        runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
            {
                auto project = co_await s.project.project.write();
                project->project_info.file_path = std::move(entry);
            }
            auto mode = co_await s.project.storage_mode.write();
            *mode = state::app::ProjectStorageMode::SplitWorkspace;
        }(*state_, (root() / ".tavik" / "project.tavik").string()));
    }
    void TearDown() override {
        server::collab::install_live_session(nullptr);
        if (saved_runtime_dir_) ::setenv("XDG_RUNTIME_DIR", saved_runtime_dir_->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
    }

    fs::path root() const { return dir_.path() / "film"; }
    fs::path graph_file() const { return root() / ".tavik" / "ai-studio" / "space-graph.json"; }
    fs::path database() const { return dir_.path() / "data" / "projects.sqlite3"; }

    void register_project() {
        types::project_model::ProjectRecord record;
        record.id = kProject;
        record.display_name = "Studio";
        ASSERT_TRUE((*catalog_.repository())->register_project(record, root()));
        runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
            auto id = co_await s.project.project_id.write();
            *id = kProject;
        }(*state_));
    }

    std::string call(std::string command, nlohmann::json args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(std::move(command), std::move(args), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    std::string read() { return call("read_ai_studio_space_graph", nlohmann::json::object()); }
    std::string write(const std::string& content, nlohmann::json extra = nlohmann::json::object()) {
        extra["content"] = content;
        if (!extra.contains("expectedProjectRoot")) extra["expectedProjectRoot"] = root().string();
        return call("write_ai_studio_space_graph", std::move(extra));
    }
    std::string sql(const std::string& statement) {
        return trimmed(test::sqlite_cli(database(), statement).value_or("<sqlite3 failed>"));
    }
    std::string canvas_revisions() {
        return sql("SELECT r.revision_number || ' ' || r.content_hash FROM revisions r JOIN documents d ON "
                   "d.id = r.document_id WHERE d.kind = 'canvas' ORDER BY r.revision_number");
    }
    static std::string b3sum(const std::string& text) {
        auto out = test::shell_output("printf %s " + test::shell_quote(text) + " | b3sum --no-names");
        return out ? trimmed(*out) : "<b3sum failed>";
    }

    test::ScratchDir dir_{"space-graph"};
    state::LocalProjectCatalog catalog_ = state::LocalProjectCatalog::unavailable("not yet");
    std::shared_ptr<state::app::AppState> state_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::optional<std::string> saved_runtime_dir_;
};

TEST_F(SpaceGraph, AProjectWithoutCatalogueIdWorksOnTheFileAlone) {
    EXPECT_EQ(read(), "json:null");
    const std::string text = "{ \"tabs\" : [] }";
    EXPECT_EQ(write(text), "json:{}");
    EXPECT_EQ(read_all(graph_file()), text);
    EXPECT_EQ(read(), "json:\"{ \\\"tabs\\\" : [] }\"");  // the file's text verbatim
    EXPECT_FALSE(fs::exists(canvas::marker_path(root())));
    EXPECT_EQ(canvas_revisions(), "");
}

// The page's graph is persisted with the window's project: a cached item it
// uses joins the bin and the media index, and the answer maps the graph's
// reference to it.
TEST_F(SpaceGraph, AWriteBringsTheGraphsCachedMediaIntoTheProject) {
    const std::string id = "55555555-5555-4555-8555-555555555555";
    runtime::block_on([](state::app::AppState& s, std::string id_text, fs::path clip) -> runtime::Task<void> {
        types::MediaItem cached;
        cached.id = *utils::Uuid::parse(id_text);
        cached.file_path = clip.string();
        cached.file_name = clip.filename().string();
        auto media = co_await s.project.media_by_id.write();
        media->emplace(cached.id, std::move(cached));
    }(*state_, id, dir_.path() / "clips" / "c.mov"));
    const nlohmann::json graph = {
        {"nodes", nlohmann::json::array({{{"kind", "media-source"},
                                          {"data", {{"source", {{"mediaItemId", id}, {"nativeMediaUnavailable", true}}}}}}})}};
    for (bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "registered" : "file only");
        if (registered) {
            register_project();
            runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
                auto project = co_await s.project.project.write();
                project->media_items.clear();
            }(*state_));
        }
        EXPECT_TRUE(write(graph.dump()).starts_with("json:")) << registered;
        const auto written = nlohmann::json::parse(read_all(graph_file()));
        EXPECT_EQ(written["nodes"][0]["data"]["source"], nlohmann::json({{"mediaItemId", id}}));
        const auto items = runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::vector<types::MediaItem>> {
            auto project = co_await s.project.project.read();
            co_return project->media_items;
        }(*state_));
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].id.to_string(), id);
        EXPECT_NE(read_all(root() / ".tavik" / "media" / "index.tavik").find("c.mov"), std::string::npos);
    }
}

TEST_F(SpaceGraph, TheFirstReadCopiesTheFileIntoTheCatalogue) {
    register_project();
    EXPECT_EQ(read(), "json:null");  // nothing anywhere: nothing created
    EXPECT_EQ(sql("SELECT count(*) FROM documents WHERE kind = 'canvas'"), "0");

    const std::string file = "{\"z\": 1, \"a\": {\"y\": 2, \"b\": 3}}";
    write_all(graph_file(), file);
    EXPECT_EQ(read(), R"(json:"{\"a\":{\"b\":3,\"y\":2},\"z\":1}")");
    EXPECT_EQ(sql("SELECT schema_version FROM documents WHERE kind = 'canvas'"), "3");
    EXPECT_EQ(canvas_revisions(), "0 " + b3sum(file));
    // The catalogue answers from now on, even when the file changes.
    write_all(graph_file(), "{\"other\": true}");
    EXPECT_EQ(read(), R"(json:"{\"a\":{\"b\":3,\"y\":2},\"z\":1}")");

    write_all(graph_file(), "not json");
    ASSERT_TRUE(sql("DELETE FROM documents WHERE kind = 'canvas'").empty());
    EXPECT_TRUE(read().starts_with("error:{\"code\":\"Serialization\""));
    EXPECT_EQ(sql("SELECT count(*) FROM documents WHERE kind = 'canvas'"), "0");
}

TEST_F(SpaceGraph, WritesCommitRevisionsWithTheirHashAndSummary) {
    register_project();
    const std::string first = R"({"tabs":[{"id":"t1","title":"One","graph":{"nodes":[{"id":"a"}],"edges":[]}}]})";
    EXPECT_EQ(write(first), "json:{}");
    // Seeded from JSON null as revision 0, then the new graph on top.
    EXPECT_EQ(canvas_revisions(), "0 " + b3sum("null") + "\n1 " + b3sum(first));
    EXPECT_EQ(read_all(graph_file()), first);
    EXPECT_FALSE(fs::exists(canvas::marker_path(root())));
    const auto payload = nlohmann::json::parse(sql(
        "SELECT o.payload_json FROM operations o JOIN revisions r ON r.id = o.revision_id WHERE r.revision_number = 1"));
    EXPECT_EQ(payload["kind"], "canvas-changes-applied");
    EXPECT_EQ(payload["tabs"][0]["action"], "created");
    EXPECT_EQ(payload["nodes"][0]["id"], "a");
    EXPECT_EQ(sql("SELECT actor_id || ' ' || actor_kind || ' ' || base_revision_number FROM operations o JOIN "
                  "revisions r ON r.id = o.revision_id WHERE r.revision_number = 1"),
              "local-user user 0");

    // The page's own ids and operation are kept.
    const std::string commit = "0a1b2c3d-4e5f-4061-8273-9a8b7c6d5e4f";
    EXPECT_EQ(write(first, {{"commitId", "{" + commit + "}"}, {"operation", {{"kind", "tab-renamed"}}}}), "json:{}");
    EXPECT_EQ(sql("SELECT id FROM revisions WHERE revision_number = 2"), commit);
    EXPECT_EQ(sql("SELECT payload_json FROM operations o JOIN revisions r ON r.id = o.revision_id WHERE "
                  "r.revision_number = 2"),
              R"({"kind":"tab-renamed"})");
}

TEST_F(SpaceGraph, RefusedWritesChangeNothing) {
    register_project();
    fs::create_directories(dir_.path() / "sibling");
    fs::create_directory_symlink(root(), dir_.path() / "link");
    struct Case {
        std::string content;
        nlohmann::json extra;
        std::string expected_prefix;
    };
    const Case cases[] = {
        {"{}", {{"expectedProjectRoot", (dir_.path() / "sibling").string()}},
         R"(error:{"code":"EditRejected","details":"project changed while saving AI Studio workflow"})"},
        {"{}", {{"expectedProjectRoot", (dir_.path() / "missing").string()}}, R"(error:{"code":"Io")"},
        {"{}", {{"commitId", ""}}, R"(error:{"code":"ProjectRepository","details":"invalid Canvas commit_id: )"},
        {"{}", {{"operationId", "nope"}}, R"(error:{"code":"ProjectRepository","details":"invalid Canvas operation_id: )"},
        {"{", nlohmann::json::object(), R"(error:{"code":"Serialization")"},
    };
    for (const Case& c : cases) {
        const std::string answer = write(c.content, c.extra);
        EXPECT_TRUE(answer.starts_with(c.expected_prefix)) << answer;
    }
    EXPECT_FALSE(fs::exists(graph_file()));
    EXPECT_FALSE(fs::exists(canvas::marker_path(root())));
    // Only the seed revision: no write committed anything.
    EXPECT_EQ(canvas_revisions(), "0 " + b3sum("null"));

    // The folder named through a link, or with a trailing "/.", is the project.
    EXPECT_EQ(write("{}", {{"expectedProjectRoot", (dir_.path() / "link").string()}}), "json:{}");
    EXPECT_EQ(write("{}", {{"expectedProjectRoot", (root() / ".").string()}}), "json:{}");

    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto project = co_await s.project.project.write();
        project->project_info.file_path.reset();
    }(*state_));
    EXPECT_EQ(write("{}"), R"(error:{"code":"EditRejected","details":"no project is open"})");
}

TEST_F(SpaceGraph, AFailedFileWriteLeavesTheMarkerAndTheNextWriteHealsIt) {
    register_project();
    // The disk is unplugged for the first write, back for the next one.
    auto unplugged = std::make_shared<std::atomic<bool>>(true);
    ASSERT_TRUE(app_.managed().manage(std::make_shared<canvas::GraphWriter>(canvas::GraphWriter{
        [unplugged](fs::path root, std::string graph) -> runtime::Task<Result<void>> {
            if (*unplugged) return disk_unplugged();
            return canvas::write_graph_file(std::move(root), std::move(graph));
        }})));
    const std::string lost = R"({"tabs":[]})";
    const std::string commit = "11111111-2222-4333-8444-555555555555";
    const std::string refused = nlohmann::json{{"code", "Io"},
                                               {"details", "Canvas revision was accepted in SQLite, but portable "
                                                           "Canvas materialization is pending for " +
                                                               fs::canonical(root()).string() +
                                                               ": IO error: disk unplugged"}}
                                    .dump();
    EXPECT_EQ(write(lost, {{"commitId", commit}}), "error:" + refused);
    const auto marker = nlohmann::json::parse(read_all(canvas::marker_path(root())));
    EXPECT_EQ(marker["revision_id"], commit);
    EXPECT_EQ(marker["content_hash"], b3sum(lost));
    EXPECT_EQ(sql("SELECT count(*) FROM revisions WHERE id = '" + commit + "'"), "1");

    *unplugged = false;
    const std::string next = R"({"tabs":[{"id":"t","title":"T","graph":{}}]})";
    EXPECT_EQ(write(next), "json:{}");
    EXPECT_FALSE(fs::exists(canvas::marker_path(root())));
    EXPECT_EQ(read_all(graph_file()), next);
}

TEST_F(SpaceGraph, OnlyChangesReachTheLiveSession) {
    register_project();
    auto live = std::make_shared<FakeLiveSession>();
    server::collab::install_live_session(live);
    const std::string content = R"({"tabs":[{"id":"t","title":"T","graph":{"nodes":[{"id":"n"}]}}]})";
    const std::string commit = "99999999-8888-4777-8666-555555555555";
    ASSERT_EQ(write(content, {{"commitId", commit}}), "json:{}");
    ASSERT_EQ(write(content), "json:{}");  // the same graph again: nothing to send
    std::lock_guard lock(live->mutex);
    ASSERT_EQ(live->frames.size(), 1u);
    const nlohmann::json& frame = live->frames[0];
    EXPECT_EQ(frame["type"], "ops");
    EXPECT_EQ(frame["commit_id"], commit);
    EXPECT_EQ(frame["ops"]["nodes"][0]["id"], "n");
    EXPECT_EQ(frame["envelope"], nlohmann::json::parse(content));
}

}  // namespace
}  // namespace tavik::commands::project_ops
