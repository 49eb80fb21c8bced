// The AI Studio graph on its way through a save: read from the project's
// workspace, checked, moved to another folder and written there.

#include "persistence/ai_studio/ai_studio_graph_save.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/ai_studio/ai_studio_refs.hpp"
#include "runtime/runtime.hpp"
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

}  // namespace
}  // namespace tavik::commands::project
