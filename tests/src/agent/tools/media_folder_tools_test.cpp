// create_media_folder and move_media_to_folder through the executor: a live
// call is refused whatever its arguments and changes nothing; a staged one
// does the bin's own work, one undo step each.

#include <gtest/gtest.h>

#include <cctype>

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "commands/media/folders.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/media/bin_catalog_fixture.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using project::window_testing::fixed_id;
using project::window_testing::write_file;

class MediaFolderTools : public media::testing::BinCatalogWindowTest {
protected:
    void SetUp() override { open_registered({&media::folders::register_commands, &sequence_undo::register_commands}); }
    ToolOutcome run(const std::string& tool, const std::string& args, bool staged) {
        return runtime::block_on(execute_tool(tool, args, app_, state_, staged));
    }
    Json staged(const std::string& tool, const std::string& args) {
        const ToolOutcome outcome = run(tool, args, true);
        EXPECT_FALSE(outcome.is_error) << tool << " " << args << ": " << outcome.result;
        return Json::parse(outcome.result, nullptr, false);
    }
    std::string error_of(const ToolOutcome& outcome) {
        EXPECT_TRUE(outcome.is_error) << outcome.result;
        return Json::parse(outcome.result)["error"].get<std::string>();
    }
};

TEST_F(MediaFolderTools, LiveCallsAreRefusedWhateverTheirArguments) {
    for (const std::string& args : {std::string(R"({"name":"Footage"})"), std::string(R"({"name":"  "})"),
                                    std::string("not json")}) {
        EXPECT_EQ(error_of(run("create_media_folder", args, false)),
                  "Agent tool rejected: create_media_folder reorganises the Media Bin; stage it in propose_changes and "
                  "let the user Accept")
            << args;
    }
    EXPECT_EQ(error_of(run("move_media_to_folder", R"({"media_ids":[]})", false)),
              "Agent tool rejected: move_media_to_folder reorganises the Media Bin; stage it in propose_changes and "
              "let the user Accept");
    EXPECT_TRUE(project().media_folders.empty());
    EXPECT_FALSE(fs::exists(root_ / "Footage"));
    EXPECT_EQ(undo_entries(), 0u);
}

TEST_F(MediaFolderTools, StagedCreationNamesFreelyAndUndoesInOneStep) {
    const Json first = staged("create_media_folder", R"({"name":"  Footage  "})");
    EXPECT_EQ(first["name"], "Footage");
    EXPECT_EQ(first["ok"], true);
    EXPECT_TRUE(first["parent_id"].is_null());
    EXPECT_TRUE(fs::is_directory(root_ / "Footage"));
    EXPECT_EQ(staged("create_media_folder", R"({"name":"Footage"})")["name"], "Footage (1)");
    const Json child =
        staged("create_media_folder", R"({"name":"Day 1","parent_id":")" + first["folder_id"].get<std::string>() + R"("})");
    EXPECT_EQ(child["parent_id"], first["folder_id"]);
    EXPECT_TRUE(fs::is_directory(root_ / "Footage" / "Day 1"));
    EXPECT_EQ(undo_entries(), 3u);
    ok("undo", Json::object());
    EXPECT_EQ(project().media_folders.size(), 2u) << "one undo takes back one folder";

    EXPECT_EQ(error_of(run("create_media_folder", R"({"name":" \t "})", true)), "Agent tool rejected: folder name is empty");
    const std::string unknown = fixed_id(9).to_string();
    EXPECT_EQ(error_of(run("create_media_folder", R"({"name":"X","parent_id":")" + unknown + R"("})", true)),
              "Edit rejected: parent folder " + unknown + " not found");
    EXPECT_TRUE(error_of(run("create_media_folder", "{}", true)).starts_with("invalid args for create_media_folder: "));
    EXPECT_EQ(project().media_folders.size(), 2u);
}

TEST_F(MediaFolderTools, StagedMoveCountsTheItemsItMoves) {
    const Json bin = staged("create_media_folder", R"({"name":"Selects"})");
    const std::string bin_id = bin["folder_id"];
    write_file(root_ / "a.mov", "a");
    edit([&](types::ProjectState& p) { p.media_items = {item_at(10, root_ / "a.mov")}; });
    const std::size_t entries = undo_entries();

    EXPECT_EQ(error_of(run("move_media_to_folder", R"({"media_ids":[]})", true)), "Agent tool rejected: media_ids is empty");
    // An id that names no media item refuses the whole move, as does a
    // folder's id given as a media id.
    for (const std::string& stray : {fixed_id(11).to_string(), bin_id}) {
        EXPECT_EQ(error_of(run("move_media_to_folder",
                               R"({"media_ids":[")" + fixed_id(10).to_string() + R"(",")" + stray +
                                   R"("],"target_folder_id":")" + bin_id + R"("})",
                               true)),
                  "Agent tool rejected: media item(s) not found: " + stray);
    }
    EXPECT_EQ(project().media_items[0].folder_id, std::nullopt);
    EXPECT_TRUE(fs::exists(root_ / "a.mov"));
    EXPECT_EQ(undo_entries(), entries);

    // The same item twice, once in capitals, is one item moved.
    std::string shouted = fixed_id(10).to_string();
    for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const Json moved = staged("move_media_to_folder", R"({"media_ids":[")" + fixed_id(10).to_string() + R"(",")" +
                                                          shouted + R"("],"target_folder_id":")" + bin_id + R"("})");
    EXPECT_EQ(moved, Json::parse(R"({"moved":1,"ok":true,"target_folder_id":")" + bin_id + R"("})"));
    EXPECT_EQ(project().media_items[0].folder_id, utils::Uuid::parse(bin_id));
    EXPECT_TRUE(fs::exists(root_ / "Selects" / "a.mov"));
    EXPECT_EQ(undo_entries(), entries + 1);

    const Json back = staged("move_media_to_folder", R"({"media_ids":[")" + fixed_id(10).to_string() + R"("]})");
    EXPECT_TRUE(back["target_folder_id"].is_null());
    EXPECT_EQ(project().media_items[0].folder_id, std::nullopt);
    ok("undo", Json::object());
    EXPECT_EQ(project().media_items[0].folder_id, utils::Uuid::parse(bin_id));
}

}  // namespace
}  // namespace tavik::commands::agent_tools
