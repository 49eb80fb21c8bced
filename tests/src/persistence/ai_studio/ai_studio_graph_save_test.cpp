// The AI Studio graph on its way through a save: read from the project's
// workspace, checked, moved to another folder and written there.

#include "persistence/ai_studio/ai_studio_graph_save.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <future>

#include "persistence/ai_studio/ai_studio_graph_overrides.hpp"
#include "persistence/ai_studio/ai_studio_refs.hpp"
#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;


types::ProjectState project_at(std::optional<std::string> file_path) {
    types::ProjectState project;
    project.project_info.file_path = std::move(file_path);
    return project;
}

class GraphSave : public ::testing::Test {
protected:
    fs::path root() const { return dir_.path() / "film"; }
    test::ScratchDir dir_{"graph-save"};
};

TEST_F(GraphSave, TheGraphIsReadFromTheWorkspaceOnly) {
    const std::string entry = (root() / ".tavik" / "project.tavik").string();
    auto none = runtime::block_on(read_graph(project_at(entry)));
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);  // no graph file yet

    test::write_text(graph_path_for_root(root()), R"({"nodes": []})");
    auto found = runtime::block_on(read_graph(project_at(entry)));
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(**found, R"({"nodes": []})");

    // Neither an unsaved project nor a single file has a workspace graph.
    for (const auto& path : {std::optional<std::string>(), std::optional<std::string>("/films/cut.tavik")}) {
        auto nothing = runtime::block_on(read_graph(project_at(path)));
        ASSERT_TRUE(nothing);
        EXPECT_FALSE(*nothing);
    }
}

TEST_F(GraphSave, APreparedGraphMovesToAnotherFolderAndIsWrittenThere) {
    const std::map<utils::Uuid, types::MediaItem> cache;
    auto refused = runtime::block_on(prepare_graph_persistence("{not json", project_at(std::nullopt), cache));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().as<error_kind::Serialization>(), nullptr);

    const fs::path to = dir_.path() / "copy";
    const nlohmann::json graph = {
        {"nodes",
         {{{"path", (root() / "footage" / "a.mov").string()}},
          {{"path", (dir_.path() / "film2" / "b.mov").string()}},
          {{"path", "footage/relative.mov"}, {"label", root().string()}}}}};
    const std::string text = graph.dump();
    auto prepared = runtime::block_on(prepare_graph_persistence(text, project_at(std::nullopt), cache));
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->text, text);

    // Under two spellings of one folder nothing changes.
    fs::create_directories(root());
    fs::create_directory_symlink(root(), dir_.path() / "film link");
    ASSERT_TRUE(remap_prepared_graph_paths(*prepared, root(), dir_.path() / "film link"));
    EXPECT_EQ(prepared->text, text);

    ASSERT_TRUE(remap_prepared_graph_paths(*prepared, root(), to));
    const auto moved = nlohmann::json::parse(prepared->text);
    EXPECT_EQ(moved["nodes"][0]["path"], (to / "footage" / "a.mov").string());
    EXPECT_EQ(moved["nodes"][1]["path"], (dir_.path() / "film2" / "b.mov").string());
    EXPECT_EQ(moved["nodes"][2]["path"], "footage/relative.mov");
    EXPECT_EQ(moved["nodes"][2]["label"], to.string());

    ASSERT_TRUE(runtime::block_on(materialize_prepared_graph_at_root(*prepared, to)));
    EXPECT_EQ(test::read_text(graph_path_for_root(to)), prepared->text);
}

// The folder a save writes gets a graph or nothing, always indented.
TEST_F(GraphSave, AGraphIsMaterializedIndentedAndAnythingElseNotAtAll) {
    const fs::path to = dir_.path() / "copy";
    PreparedGraph broken;
    broken.text = "{\"nodes\": [";
    auto refused = runtime::block_on(materialize_prepared_graph_at_root(broken, to));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().as<error_kind::Serialization>(), nullptr);
    EXPECT_FALSE(fs::exists(graph_path_for_root(to)));

    PreparedGraph compact;
    compact.text = R"({"z":1,"a":{"filePath":"x"}})";
    ASSERT_TRUE(runtime::block_on(materialize_prepared_graph_at_root(compact, to)));
    EXPECT_EQ(test::read_text(graph_path_for_root(to)), "{\n  \"a\": {\n    \"filePath\": \"x\"\n  },\n  \"z\": 1\n}");
}

// The open project's graph persisted with its media: an inline project split
// on the way, the caller's text kept byte for byte when nothing changed.
class GraphPersist : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved_ = v;
        fs::create_directories(dir_.path() / "run");
        fs::permissions(dir_.path() / "run", fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (dir_.path() / "run").c_str(), 1);
        fs::create_directories(root() / ".tavik");
        std::ofstream(root() / ".tavik" / "project.tavik") << "project {\n    width: 1920\n}\n";
        runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
            {
                auto project = co_await s.project.project.write();
                project->project_info.file_path = std::move(entry);
            }
            auto mode = co_await s.project.storage_mode.write();
            *mode = state::app::ProjectStorageMode::InlineWorkspace;
        }(*state_, (root() / ".tavik" / "project.tavik").string()));
    }
    void TearDown() override {
        runtime::block_on(remove_graph_read_override(graph()));
        if (saved_) ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
    }
    fs::path root() const { return dir_.path() / "film"; }
    fs::path graph() const { return graph_path_for_root(root()); }
    std::optional<state::app::ProjectStorageMode> mode() {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::optional<state::app::ProjectStorageMode>> {
            auto held = co_await s.project.storage_mode.read();
            co_return *held;
        }(*state_));
    }
    Result<std::map<std::string, std::string>> persist(std::string text) {
        return runtime::block_on(persist_graph_with_cached_refs(*state_, std::move(text)));
    }

    test::ScratchDir dir_{"graph-persist"};
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state("film");
    std::optional<std::string> saved_;
};

TEST_F(GraphPersist, AnInlineProjectIsSplitOnceAndAnUnchangedGraphKeepsItsBytes) {
    const std::string text = "{ \"pages\" :  [ ],\n\"b\": 1, \"a\": 2 }";
    auto first = persist(text);
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_TRUE(first->empty());
    EXPECT_EQ(test::read_text(graph()), text);
    EXPECT_TRUE(fs::is_regular_file(root() / ".tavik" / "meta.json"));
    EXPECT_TRUE(fs::is_regular_file(root() / ".tavik" / "media" / "index.tavik"));
    EXPECT_EQ(mode(), state::app::ProjectStorageMode::SplitWorkspace);

    // The second persist takes the media index branch and keeps the sidecar.
    const std::string meta = test::read_text(root() / ".tavik" / "meta.json");
    auto second = persist(text);
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(test::read_text(root() / ".tavik" / "meta.json"), meta);
    EXPECT_EQ(test::read_text(graph()), text);

    auto refused = persist("{not json");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().as<error_kind::Serialization>());
}

TEST_F(GraphPersist, ACachedItemJoinsTheBinAndTheGraphIsWrittenIndented) {
    const std::string id = "55555555-5555-4555-8555-555555555555";
    types::MediaItem cached;
    cached.id = *utils::Uuid::parse(id);
    cached.file_path = (dir_.path() / "clips" / "c.mov").string();
    cached.file_name = "c.mov";
    runtime::block_on([](state::app::AppState& s, types::MediaItem item) -> runtime::Task<void> {
        auto media = co_await s.project.media_by_id.write();
        media->emplace(item.id, std::move(item));
    }(*state_, cached));
    const nlohmann::json graph_value = {
        {"nodes", nlohmann::json::array({{{"kind", "media-source"},
                                          {"data", {{"source", {{"mediaItemId", id}, {"nativeMediaUnavailable", true}}}}}}})}};
    auto refs = persist(graph_value.dump());
    ASSERT_TRUE(refs) << refs.error().to_string();
    const std::string written = test::read_text(graph());
    EXPECT_NE(written.find("\n  "), std::string::npos) << written;
    EXPECT_EQ(nlohmann::json::parse(written)["nodes"][0]["data"]["source"], nlohmann::json({{"mediaItemId", id}}));
    auto items = runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::vector<types::MediaItem>> {
        auto project = co_await s.project.project.read();
        co_return project->media_items;
    }(*state_));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].id.to_string(), id);
}

TEST_F(GraphPersist, AFailedWriteKeepsTheOverrideAndASuccessfulOneRemovesIt) {
    runtime::block_on(set_graph_read_override(graph(), "{\"repaired\":true}"));
    // A folder where the file belongs: the rename over it fails.
    fs::create_directories(graph() / "occupied");
    auto failed = persist("{}");
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().as<error_kind::Io>()) << failed.error().to_string();
    auto project = project_at((root() / ".tavik" / "project.tavik").string());
    auto standing = runtime::block_on(read_graph(project));
    ASSERT_TRUE(standing && *standing);
    EXPECT_EQ(**standing, "{\"repaired\":true}");

    fs::remove_all(graph());
    ASSERT_TRUE(persist("{}"));
    EXPECT_EQ(runtime::block_on(graph_read_override(graph())), std::nullopt);
    EXPECT_EQ(test::read_text(graph()), "{}");
}

// A layout the window cannot vouch for refuses the media step; the page's
// graph still reaches its file, and the bin is left as it was.
TEST_F(GraphPersist, ARefusedLayoutStillWritesTheCallersTextAndFails) {
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto mode = co_await s.project.storage_mode.write();
        *mode = std::nullopt;
    }(*state_));
    runtime::block_on(set_graph_read_override(graph(), "{\"repaired\":true}"));
    const std::string text = "{\"nodes\":[{\"kind\":\"media-source\",\"data\":{\"source\":{}}}]}";
    auto refused = persist(text);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().as<error_kind::ProjectCorrupted>()) << refused.error().to_string();
    EXPECT_EQ(test::read_text(graph()), text);
    EXPECT_EQ(runtime::block_on(graph_read_override(graph())), std::nullopt);
    EXPECT_FALSE(fs::exists(root() / ".tavik" / "media" / "index.tavik"));
}

TEST_F(GraphPersist, PersistsWaitForTheGraphWriteLock) {
    auto held = runtime::block_on(lock_graph_writes());
    auto pending = std::async(std::launch::async, [this] { return persist("{\"late\":1}"); });
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_FALSE(fs::exists(graph()));
    held.release();
    auto done = pending.get();
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_EQ(test::read_text(graph()), "{\"late\":1}");
}

}  // namespace
}  // namespace tavik::commands::project
