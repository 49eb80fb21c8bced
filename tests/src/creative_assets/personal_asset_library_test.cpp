// My Library through its six commands: the fixed roots, user folders, the
// filing of media bin items, and the refusal of projects that are not the
// user's own. Rows are read back with the sqlite3 program.

#include "creative_assets/personal_asset_library.hpp"

#include "src/commands/creative_assets/creative_fixture.hpp"
#include "types/project.hpp"

namespace tavik::commands::testing {
namespace {

using nlohmann::json;
using state::local_project_repository::CatalogProjectOwnership;

class MyLibrary : public CreativeFixture {
public:
    void SetUp() override {
        CreativeFixture::SetUp();
        ASSERT_TRUE(repository_->classify_project_ownership(project_id_, CatalogProjectOwnership::unknown(),
                                                            CatalogProjectOwnership::personal()));
    }
    std::string library(const std::string& command, json fields) {
        fields["expectedProjectId"] = expected();
        return call(command, {{"request", fields}});
    }
    json snapshot() {
        const std::string listed = call("personal_asset_library_list", {{"expectedProjectId", expected()}});
        EXPECT_EQ(listed.rfind("json:{\"folders\":", 0), 0u) << listed;
        return listed.rfind("json:", 0) == 0 ? json::parse(listed.substr(5)) : json();
    }
    std::string root_id(const std::string& key) {
        const json listed = snapshot();
        for (const auto& folder : listed["folders"]) {
            if (folder["systemKey"] == key) return folder["id"];
        }
        return "<none>";
    }
    std::string sql(const std::string& statement) {
        auto out = test::shell_output("sqlite3 " +
                                      test::shell_quote((scratch_.path() / "data" / "projects.sqlite3").string()) +
                                      " " + test::shell_quote(statement) + " 2>&1");
        return out.value_or("<sqlite3 failed>");
    }
    // A media bin item of the open project.
    std::string add_media_item(const std::string& name) {
        types::MediaItem item;
        item.id = utils::Uuid::v4();
        item.file_path = (root() / name).string();
        item.file_name = name;
        runtime::block_on([](state::app::AppState& s, types::MediaItem m) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->media_items.push_back(std::move(m));
        }(*state_, item));
        return item.id.to_string();
    }
    static constexpr const char* kFolderA = "aaaaaaaa-0000-4000-8000-000000000001";
    static constexpr const char* kFolderB = "aaaaaaaa-0000-4000-8000-000000000002";
};

TEST_F(MyLibrary, TheFiveRootsAreMadeOnceAndOlderRootsTakeTheirKeys) {
    const auto first = snapshot();
    ASSERT_EQ(first["folders"].size(), 5u);
    std::vector<std::string> names;
    for (const auto& f : first["folders"]) names.push_back(f["name"].get<std::string>() + "/" + f["systemKey"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"Prompts/prompts", "Characters/characters", "Environments/locations",
                                               "Props/props", "Shot Library/keyframes"}));
    EXPECT_EQ(snapshot()["folders"], first["folders"]);
    EXPECT_EQ(sql("SELECT count(*) FROM asset_library_folders WHERE project_id = '" + expected() + "';"), "5\n");

    // An older root without its key, named in another letter case.
    const std::string props = root_id("props");
    EXPECT_EQ(sql("UPDATE asset_library_folders SET system_key = NULL, name = 'pROPS' WHERE id = '" + props + "';"), "");
    EXPECT_EQ(root_id("props"), props);
    EXPECT_EQ(sql("SELECT name, system_key FROM asset_library_folders WHERE id = '" + props + "';"), "Props|props\n");
}

TEST_F(MyLibrary, FoldersAreCreatedRetriedRenamedAndDeletedIntoTheirParent) {
    const std::string characters = root_id("characters");
    const json create = {{"folderId", kFolderA}, {"parentFolderId", characters}, {"name", "  Heroes  "}};
    const std::string made = library("personal_asset_library_folder_create", create);
    // Keys in the record's order, not sorted.
    EXPECT_EQ(made, std::string("json:{\"id\":\"") + kFolderA + "\",\"projectId\":\"" + expected() +
                        "\",\"parentId\":\"" + characters + "\",\"name\":\"Heroes\",\"systemKey\":null}");
    EXPECT_EQ(library("personal_asset_library_folder_create", create), made);
    EXPECT_EQ(library("personal_asset_library_folder_create",
                      {{"folderId", kFolderA}, {"parentFolderId", characters}, {"name", "Villains"}}),
              error("invalid document operation: asset library folder ID was retried with different content"));
    EXPECT_EQ(library("personal_asset_library_folder_create",
                      {{"folderId", kFolderB}, {"parentFolderId", kFolderA}, {"name", "heroes"}}).rfind("json:", 0), 0u);
    EXPECT_EQ(library("personal_asset_library_folder_create",
                      {{"folderId", "aaaaaaaa-0000-4000-8000-000000000003"}, {"parentFolderId", characters}, {"name", "HEROES"}})
                  .rfind("error:\"SQLite project repository failed: ", 0),
              0u);

    struct Refusal {
        const char* command;
        json fields;
        std::string text;
    };
    const std::vector<Refusal> refusals = {
        {"personal_asset_library_folder_create", {{"folderId", "x"}, {"name", "n"}}, "folder ID must be a UUID"},
        {"personal_asset_library_folder_create", {{"folderId", kFolderB}, {"parentFolderId", "y"}, {"name", "n"}},
         "parent folder ID must be a UUID"},
        {"personal_asset_library_folder_create", {{"folderId", "aaaaaaaa-0000-4000-8000-000000000009"}, {"name", "n"}},
         "invalid document operation: asset library root folders are fixed by the product"},
        {"personal_asset_library_folder_create",
         {{"folderId", "aaaaaaaa-0000-4000-8000-000000000009"}, {"parentFolderId", characters}, {"name", "   "}},
         "invalid document operation: asset library folder name must not be blank"},
        {"personal_asset_library_folder_create",
         {{"folderId", "aaaaaaaa-0000-4000-8000-000000000009"}, {"parentFolderId", characters},
          {"name", [] { std::string s; for (int i = 0; i < 121; ++i) s += "\xC3\xA9"; return s; }()}},
         "invalid document operation: asset library folder name must be at most 120 characters"},
        {"personal_asset_library_folder_rename", {{"folderId", characters}, {"name", "People"}},
         "invalid document operation: asset library root folders are fixed by the product"},
        {"personal_asset_library_folder_delete", {{"folderId", characters}},
         "invalid document operation: asset library root folders are fixed by the product"},
        {"personal_asset_library_folder_delete", {{"folderId", "aaaaaaaa-0000-4000-8000-00000000000f"}},
         "invalid document operation: asset library folder is absent from this Project"},
    };
    for (const auto& r : refusals) EXPECT_EQ(library(r.command, r.fields), error(r.text)) << r.command << r.fields.dump();

    std::string name120;
    for (int i = 0; i < 120; ++i) name120 += "\xC3\xA9";
    EXPECT_EQ(library("personal_asset_library_folder_rename", {{"folderId", kFolderA}, {"name", name120}}).rfind("json:", 0), 0u);

    // Deleting the folder moves its subfolder up to the root.
    EXPECT_EQ(library("personal_asset_library_folder_delete", {{"folderId", kFolderA}}), "json:null");
    EXPECT_EQ(sql(std::string("SELECT parent_id FROM asset_library_folders WHERE id = '") + kFolderB + "';"),
              characters + "\n");
    EXPECT_EQ(sql(std::string("SELECT count(*) FROM asset_library_folders WHERE id = '") + kFolderA + "';"), "0\n");

    // A child whose name clashes where it would move keeps the delete from
    // happening at all.
    const std::string outer = "aaaaaaaa-0000-4000-8000-000000000010";
    const std::string inner = "aaaaaaaa-0000-4000-8000-000000000011";
    ASSERT_EQ(library("personal_asset_library_folder_create",
                      {{"folderId", outer}, {"parentFolderId", characters}, {"name", "Outer"}}).rfind("json:", 0), 0u);
    ASSERT_EQ(library("personal_asset_library_folder_create",
                      {{"folderId", inner}, {"parentFolderId", outer}, {"name", "HEROES"}}).rfind("json:", 0), 0u);
    const std::string before = sql("SELECT id, parent_id, name FROM asset_library_folders ORDER BY id;");
    EXPECT_EQ(library("personal_asset_library_folder_delete", {{"folderId", outer}}).rfind("error:\"SQLite project repository failed: ", 0), 0u);
    EXPECT_EQ(sql("SELECT id, parent_id, name FROM asset_library_folders ORDER BY id;"), before);
}

TEST_F(MyLibrary, MediaBinItemsAreFiledRenamedAndUnfiled) {
    const std::string props = root_id("props");
    const std::string item = add_media_item("chair.png");
    EXPECT_EQ(library("personal_asset_library_asset_move", {{"assetId", item}, {"folderId", props}}), "json:null");
    EXPECT_EQ(library("personal_asset_library_asset_rename", {{"assetId", item}, {"name", "  Red chair "}}), "json:null");
    auto assets = snapshot()["assets"];
    ASSERT_EQ(assets.size(), 1u);
    EXPECT_EQ(assets[0]["assetId"], item);
    EXPECT_EQ(assets[0]["folderId"], props);
    EXPECT_EQ(assets[0]["displayName"], "Red chair");
    EXPECT_EQ(sql("SELECT folder_id, display_name FROM asset_library_placements WHERE asset_id = '" + item + "';"),
              props + "|Red chair\n");

    // Filed elsewhere it keeps its name; a blank name clears it.
    const std::string characters = root_id("characters");
    EXPECT_EQ(library("personal_asset_library_asset_move", {{"assetId", item}, {"folderId", characters}}), "json:null");
    EXPECT_EQ(snapshot()["assets"][0]["displayName"], "Red chair");
    EXPECT_EQ(library("personal_asset_library_asset_rename", {{"assetId", item}, {"name", "   "}}), "json:null");
    EXPECT_EQ(snapshot()["assets"][0]["displayName"], nullptr);

    EXPECT_EQ(library("personal_asset_library_asset_move", {{"assetId", item}, {"folderId", nullptr}}), "json:null");
    EXPECT_TRUE(snapshot()["assets"].empty());
    EXPECT_EQ(library("personal_asset_library_asset_rename", {{"assetId", item}, {"name", "x"}}),
              error("invalid document operation: asset is not filed in this Project's library"));

    const std::string stranger = utils::Uuid::v4().to_string();
    EXPECT_EQ(library("personal_asset_library_asset_move", {{"assetId", stranger}, {"folderId", props}}),
              error("asset is absent from the active Media Bin"));
    EXPECT_EQ(library("personal_asset_library_asset_move", {{"assetId", stranger}}),
              error("invalid document operation: asset is absent from this Project"));
    EXPECT_EQ(library("personal_asset_library_asset_move", {{"assetId", "x"}, {"folderId", props}}),
              error("asset ID must be a UUID"));
    EXPECT_EQ(library("personal_asset_library_asset_move",
                      {{"assetId", item}, {"folderId", "aaaaaaaa-0000-4000-8000-00000000000f"}}),
              error("invalid document operation: asset library folder is absent from this Project"));
}

TEST_F(MyLibrary, AFilingOutlivesASaveThatDropsItsItem) {
    const std::string props = root_id("props");
    const std::string item = add_media_item("lamp.png");
    ASSERT_EQ(library("personal_asset_library_asset_move", {{"assetId", item}, {"folderId", props}}), "json:null");
    // A save that no longer holds the item replaces the projection without it.
    const std::string saved = sql("SELECT metadata_json FROM assets WHERE id = '" + item + "';");
    EXPECT_EQ(sql("DELETE FROM asset_locations WHERE asset_id = '" + item + "'; DELETE FROM assets WHERE id = '" +
                  item + "';"),
              "");
    EXPECT_TRUE(snapshot()["assets"].empty());
    EXPECT_EQ(sql("SELECT count(*) FROM asset_library_placements WHERE asset_id = '" + item + "';"), "1\n");
    EXPECT_EQ(library("personal_asset_library_asset_move", {{"assetId", item}}),
              error("invalid document operation: asset is absent from this Project"));
    // The item comes back with the next save: so does its filing.
    std::string metadata = saved.substr(0, saved.size() - 1);
    for (std::size_t at = 0; (at = metadata.find('\'', at)) != std::string::npos; at += 2) metadata.insert(at, "'");
    EXPECT_EQ(sql("INSERT INTO assets VALUES ('" + item + "', '" + expected() + "', '" + metadata + "');"), "");
    const auto back = snapshot()["assets"];
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0]["folderId"], props);
}

TEST_F(MyLibrary, OnlyTheUsersOwnOpenProjectHasALibrary) {
    EXPECT_EQ(call("personal_asset_library_list", {{"expectedProjectId", "x"}}), error("expected Project ID is invalid"));
    EXPECT_EQ(call("personal_asset_library_list", {{"expectedProjectId", "11111111-2222-4333-8444-555555555555"}}),
              error("active Project changed while Production Tracking was running"));
    const std::string extra =
        call("personal_asset_library_folder_delete", {{"request", {{"expectedProjectId", expected()}, {"folderId", kFolderA}, {"x", 1}}}});
    EXPECT_EQ(extra.rfind("error:", 0), 0u);
    EXPECT_NE(extra.find("x"), std::string::npos);
    EXPECT_EQ(call("personal_asset_library_folder_delete", {{"request", json::array({expected()})}}).rfind("error:", 0), 0u);

    for (const auto& ownership : {CatalogProjectOwnership::unknown(), CatalogProjectOwnership::team("t1")}) {
        const auto other = open_project(*state_, "other-" + std::to_string(ownership.team() != nullptr), "Other", ownership);
        EXPECT_EQ(call("personal_asset_library_list", {{"expectedProjectId", other.to_string()}}),
                  error("My Library requires a locally owned Personal Project"));
        EXPECT_EQ(call("personal_asset_library_folder_delete",
                       {{"request", {{"expectedProjectId", other.to_string()}, {"folderId", kFolderA}}}}),
                  error("My Library requires a locally owned Personal Project"));
    }
    EXPECT_EQ(sql("SELECT count(*) FROM asset_library_folders;"), "0\n");
}

}  // namespace
}  // namespace tavik::commands::testing
