// The personal asset library: the fixed roots, user folders, filing assets
// with names of their own, prompt assets; refusals change nothing.

#include <gtest/gtest.h>

#include "state/local_project_repository/asset_library.hpp"
#include "scratch_repository.hpp"

namespace tavik::state::local_project_repository {
namespace {

using types::project_model::AssetId;
using types::project_model::ProjectId;
using utils::Uuid;

Uuid uuid(const char* text) { return Uuid::parse(text).value(); }

class AssetLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(store_.open_error(), "");
        project_ = store_.add_project("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "Film");
        for (const auto* id : {asset1_, asset2_}) {
            store_.exec(std::string("INSERT INTO assets(id, project_id, metadata_json) VALUES ('") + id + "', '" +
                        project_.to_string() + "', '{}');");
        }
    }

    // Every library row, for comparing before and after a refusal.
    std::string tables() const {
        return store_.sql(
            "SELECT id, parent_id, name, system_key, updated_at FROM asset_library_folders ORDER BY id; "
            "SELECT asset_id, folder_id, display_name, updated_at FROM asset_library_placements ORDER BY asset_id;");
    }

    std::string folder_names() {
        auto folders = list_asset_library_folders(store_.repo(), project_);
        if (!folders) return folders.error().to_string();
        std::string out;
        for (const auto& f : *folders) out += f.name + (f.system_key ? "=" + *f.system_key : "") + ";";
        return out;
    }

    Uuid root(const std::string& key) {
        auto folders = list_asset_library_folders(store_.repo(), project_).value();
        for (const auto& f : folders) {
            if (f.system_key == key) return f.id;
        }
        ADD_FAILURE() << "no root " << key;
        return {};
    }

    AssetLibraryFolder create(const char* id, const Uuid& parent, const std::string& name) {
        auto made = create_asset_library_folder(store_.repo(), project_, uuid(id), parent, name);
        EXPECT_TRUE(made) << made.error().to_string();
        return made.value_or(AssetLibraryFolder{});
    }

    test::ScratchRepository store_{"asset-library"};
    ProjectId project_;
    const char* asset1_ = "11111111-1111-4111-8111-111111111111";
    const char* asset2_ = "22222222-2222-4222-8222-222222222222";
};

TEST_F(AssetLibrary, FixedRootsAreMadeAndNormalised) {
    // An unkeyed root named like a fixed one becomes it, keeping its id.
    store_.exec("INSERT INTO asset_library_folders(id, project_id, parent_id, name, created_at, updated_at) VALUES "
                "('99999999-9999-4999-8999-999999999999', '" + project_.to_string() +
                "', NULL, 'props', 't', 't');");
    EXPECT_EQ(folder_names(),
              "Prompts=prompts;Characters=characters;Environments=locations;Props=props;Shot Library=keyframes;");
    EXPECT_EQ(root("props"), uuid("99999999-9999-4999-8999-999999999999"));
    const auto ids = store_.sql("SELECT id FROM asset_library_folders ORDER BY id;");
    EXPECT_EQ(folder_names(), "Prompts=prompts;Characters=characters;Environments=locations;Props=props;"
                              "Shot Library=keyframes;");
    EXPECT_EQ(store_.sql("SELECT id FROM asset_library_folders ORDER BY id;"), ids);

    // A keyed root with an old name next to an unkeyed root with the fixed
    // name: the listing fails on the unique root name, and nothing changes.
    store_.exec("UPDATE asset_library_folders SET name = 'Shot Inputs' WHERE system_key = 'keyframes';"
                "INSERT INTO asset_library_folders(id, project_id, parent_id, name, created_at, updated_at) VALUES "
                "('88888888-8888-4888-8888-888888888888', '" + project_.to_string() +
                "', NULL, 'Shot Library', 't', 't');");
    const auto before = tables();
    auto listed = list_asset_library_folders(store_.repo(), project_);
    ASSERT_FALSE(listed);
    EXPECT_TRUE(listed.error().as<repository_error::Sqlite>()) << listed.error().to_string();
    EXPECT_EQ(tables(), before);
}

TEST_F(AssetLibrary, ListingOrderAndJson) {
    const auto props = root("props");
    create("cccccccc-0000-4000-8000-000000000002", props, "beta");
    create("cccccccc-0000-4000-8000-000000000001", root("prompts"), "Zeta");
    const auto alpha = create("cccccccc-0000-4000-8000-000000000003", props, "Alpha");
    EXPECT_EQ(folder_names(), "Prompts=prompts;Characters=characters;Environments=locations;Props=props;"
                              "Shot Library=keyframes;Alpha;beta;Zeta;");
    EXPECT_EQ(json::to_text(alpha).value(),
              "{\"id\":\"cccccccc-0000-4000-8000-000000000003\",\"projectId\":\"" + project_.to_string() +
                  "\",\"parentId\":\"" + props.to_string() + "\",\"name\":\"Alpha\",\"systemKey\":null}");
}

TEST_F(AssetLibrary, CreateRenameAndTheirRefusals) {
    const auto props = root("props");
    const auto* id = "cccccccc-0000-4000-8000-000000000001";
    const auto made = create(id, props, "  Hero props ");
    EXPECT_EQ(made.name, "Hero props");
    // The same request again: the same folder.
    EXPECT_EQ(create(id, props, "Hero props"), made);
    const std::string longest(119, 'x');
    EXPECT_EQ(create("cccccccc-0000-4000-8000-000000000002", props, longest + "\xC3\xA9").name, longest + "\xC3\xA9");

    const auto before = tables();
    struct Case {
        std::string what;
        RepositoryResult<AssetLibraryFolder> result;
        std::string error;
    } cases[] = {
        {"retry", create_asset_library_folder(store_.repo(), project_, uuid(id), props, "Other"),
         "invalid document operation: asset library folder ID was retried with different content"},
        {"blank", create_asset_library_folder(store_.repo(), project_, Uuid::v4(), props, " \t "),
         "invalid document operation: asset library folder name must not be blank"},
        {"long", create_asset_library_folder(store_.repo(), project_, Uuid::v4(), props, longest + "\xC3\xA9y"),
         "invalid document operation: asset library folder name must be at most 120 characters"},
        {"root", create_asset_library_folder(store_.repo(), project_, Uuid::v4(), std::nullopt, "Mine"),
         "invalid document operation: asset library root folders are fixed by the product"},
        {"parent", create_asset_library_folder(store_.repo(), project_, Uuid::v4(), Uuid::v4(), "Mine"),
         "invalid document operation: asset library parent folder is absent from this Project"},
        {"sibling", create_asset_library_folder(store_.repo(), project_, Uuid::v4(), props, "HERO PROPS"), ""},
        {"rename root", rename_asset_library_folder(store_.repo(), project_, props, "Stuff"),
         "invalid document operation: asset library root folders are fixed by the product"},
        {"rename absent", rename_asset_library_folder(store_.repo(), project_, Uuid::v4(), "Stuff"),
         "invalid document operation: asset library folder is absent from this Project"},
        {"rename sibling",
         rename_asset_library_folder(store_.repo(), project_, uuid("cccccccc-0000-4000-8000-000000000002"),
                                     "hero Props"),
         ""},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result) << c.what;
        if (c.error.empty()) {
            EXPECT_TRUE(c.result.error().as<repository_error::Sqlite>()) << c.what << ": "
                                                                         << c.result.error().to_string();
        } else {
            EXPECT_EQ(c.result.error().to_string(), c.error) << c.what;
        }
    }
    EXPECT_EQ(tables(), before);

    auto renamed = rename_asset_library_folder(store_.repo(), project_, uuid(id), " Villain props ");
    ASSERT_TRUE(renamed) << renamed.error().to_string();
    EXPECT_EQ(renamed->name, "Villain props");
    EXPECT_EQ(renamed->id, made.id);
}

TEST_F(AssetLibrary, FilingAndLibraryNames) {
    const auto props = root("props");
    const auto box = create("cccccccc-0000-4000-8000-000000000001", props, "Box").id;
    const auto a1 = AssetId::parse(asset1_).value();
    ASSERT_TRUE(set_asset_library_folder(store_.repo(), project_, a1, box));
    ASSERT_TRUE(set_asset_library_display_name(store_.repo(), project_, a1, "  Red box "));
    // Moving keeps the name.
    ASSERT_TRUE(set_asset_library_folder(store_.repo(), project_, a1, props));
    EXPECT_EQ(store_.sql("SELECT folder_id, display_name FROM asset_library_placements;"),
              props.to_string() + "|Red box\n");
    // Blank clears it; unfiling and filing again loses it.
    ASSERT_TRUE(set_asset_library_display_name(store_.repo(), project_, a1, "   "));
    EXPECT_EQ(store_.sql("SELECT display_name IS NULL FROM asset_library_placements;"), "1\n");
    ASSERT_TRUE(set_asset_library_display_name(store_.repo(), project_, a1, "Again"));
    ASSERT_TRUE(set_asset_library_folder(store_.repo(), project_, a1, std::nullopt));
    ASSERT_TRUE(set_asset_library_folder(store_.repo(), project_, a1, box));
    EXPECT_EQ(store_.sql("SELECT display_name IS NULL FROM asset_library_placements;"), "1\n");

    const auto before = tables();
    const auto a2 = AssetId::parse(asset2_).value();
    struct Case {
        std::string what;
        RepositoryResult<> result;
        std::string error;
    } cases[] = {
        {"absent asset", set_asset_library_folder(store_.repo(), project_, AssetId::random(), box),
         "asset is absent from this Project"},
        {"absent folder", set_asset_library_folder(store_.repo(), project_, a2, Uuid::v4()),
         "asset library folder is absent from this Project"},
        {"not filed", set_asset_library_display_name(store_.repo(), project_, a2, "Name"),
         "asset is not filed in this Project's library"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result) << c.what;
        EXPECT_EQ(c.result.error().to_string(), "invalid document operation: " + c.error) << c.what;
    }
    EXPECT_EQ(tables(), before);
}

TEST_F(AssetLibrary, DeletingMovesChildrenAndAssetsUp) {
    const auto props = root("props");
    const auto box = create("cccccccc-0000-4000-8000-000000000001", props, "Box").id;
    const auto inner = create("cccccccc-0000-4000-8000-000000000002", box, "Inner").id;
    const auto a1 = AssetId::parse(asset1_).value();
    ASSERT_TRUE(set_asset_library_folder(store_.repo(), project_, a1, box));
    ASSERT_TRUE(set_asset_library_display_name(store_.repo(), project_, a1, "Red box"));

    // Refused, changing nothing: a root, an absent folder, a child whose
    // name is taken under the parent, a folder holding a prompt.
    create("cccccccc-0000-4000-8000-000000000003", props, "inner");
    store_.exec("INSERT INTO prompt_assets(id, project_id, folder_id, name, body, prompt_kind, created_at, "
                "updated_at) VALUES ('dddddddd-0000-4000-8000-000000000001', '" + project_.to_string() + "', '" +
                inner.to_string() + "', 'Prompt', 'body', 'text', 't', 't');");
    const auto before = tables();
    EXPECT_EQ(delete_asset_library_folder(store_.repo(), project_, props).error().to_string(),
              "invalid document operation: asset library root folders are fixed by the product");
    EXPECT_EQ(delete_asset_library_folder(store_.repo(), project_, Uuid::v4()).error().to_string(),
              "invalid document operation: asset library folder is absent from this Project");
    auto collides = delete_asset_library_folder(store_.repo(), project_, box);
    ASSERT_FALSE(collides);
    EXPECT_TRUE(collides.error().as<repository_error::Sqlite>()) << collides.error().to_string();
    auto holds_prompt = delete_asset_library_folder(store_.repo(), project_, inner);
    ASSERT_FALSE(holds_prompt);
    EXPECT_TRUE(holds_prompt.error().as<repository_error::Sqlite>()) << holds_prompt.error().to_string();
    EXPECT_EQ(tables(), before);

    ASSERT_TRUE(delete_asset_library_folder(store_.repo(), project_, uuid("cccccccc-0000-4000-8000-000000000003")));
    auto deleted = delete_asset_library_folder(store_.repo(), project_, box);
    ASSERT_TRUE(deleted) << deleted.error().to_string();
    EXPECT_EQ(store_.sql("SELECT parent_id FROM asset_library_folders WHERE id = '" + inner.to_string() +
                         "'; SELECT folder_id, display_name FROM asset_library_placements;"),
              props.to_string() + "\n" + props.to_string() + "|Red box\n");
}

TEST_F(AssetLibrary, PromptAssets) {
    const auto prompts = root("prompts");
    const auto p = project_.to_string();
    store_.exec("INSERT INTO prompt_assets(id, project_id, folder_id, name, body, prompt_kind, created_at, updated_at, "
                "created_by, source_task_id, source_media_id) VALUES "
                "('dddddddd-0000-4000-8000-000000000002', '" + p + "', NULL, 'Old', 'b1', 'text', "
                "'2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00', NULL, NULL, NULL), "
                "('dddddddd-0000-4000-8000-000000000003', '" + p + "', '" + prompts.to_string() +
                "', 'Tie', 'b2', 'guide', '2024-01-01T00:00:00+00:00', '2024-02-01T00:00:00+00:00', 'me', 't1', "
                "'m1'), "
                "('dddddddd-0000-4000-8000-000000000001', '" + p + "', NULL, 'Tie too', 'b3', 'text', "
                "'2024-01-01T00:00:00+00:00', '2024-02-01T00:00:00+00:00', NULL, NULL, NULL);");
    auto listed = list_prompt_assets(store_.repo(), project_);
    ASSERT_TRUE(listed) << listed.error().to_string();
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].name, "Tie too");
    EXPECT_EQ((*listed)[2].name, "Old");
    EXPECT_EQ(json::to_text((*listed)[1]).value(),
              "{\"id\":\"dddddddd-0000-4000-8000-000000000003\",\"folderId\":\"" + prompts.to_string() +
                  "\",\"name\":\"Tie\",\"body\":\"b2\",\"promptKind\":\"guide\",\"createdAt\":"
                  "\"2024-01-01T00:00:00+00:00\",\"updatedAt\":\"2024-02-01T00:00:00+00:00\",\"createdBy\":\"me\","
                  "\"sourceTaskId\":\"t1\",\"sourceMediaId\":\"m1\"}");

    // A stored id that is not a UUID names its column.
    store_.exec("PRAGMA foreign_keys = OFF; UPDATE prompt_assets SET folder_id = 'not-a-uuid' WHERE name = 'Old'; "
                "PRAGMA foreign_keys = ON;");
    auto bad = list_prompt_assets(store_.repo(), project_);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().to_string().starts_with(
        "SQLite project repository failed: Conversion error from type Text at index: 1"))
        << bad.error().to_string();
}

TEST_F(AssetLibrary, PlacedAssetsAndTheFiledView) {
    const auto props = root("props");
    const auto a1 = AssetId::parse(asset1_).value();
    const auto a3 = AssetId::parse("33333333-3333-4333-8333-333333333333").value();
    ProjectAssetSnapshot clip{a3,
                              {{"name", "Clip"}},
                              {{"/m/b.mov", "filesystem", "available", std::nullopt, std::nullopt, std::nullopt},
                               {"/m/a.mov", "filesystem", "missing", "project", "a.mov", "k"}}};
    const auto rows = [&] {
        return tables() + store_.sql("SELECT * FROM assets ORDER BY id; SELECT * FROM asset_locations;");
    };

    // Into a folder of no project of this library: nothing is written.
    const auto before = rows();
    auto absent = place_asset_library_asset(store_.repo(), project_, clip, Uuid::v4());
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().to_string(), "invalid document operation: asset library folder is absent from this Project");
    EXPECT_EQ(rows(), before);

    ASSERT_TRUE(place_asset_library_asset(store_.repo(), project_, clip, props));
    EXPECT_EQ(store_.sql("SELECT locator, availability, last_seen_at IS NOT NULL FROM asset_locations WHERE asset_id = '" +
                         a3.to_string() + "' ORDER BY locator;"),
              "/m/a.mov|missing|1\n/m/b.mov|available|1\n");
    auto filed = load_asset_library_assets(store_.repo(), project_);
    ASSERT_TRUE(filed) << filed.error().to_string();
    ASSERT_EQ(filed->size(), 1U);
    EXPECT_EQ((*filed)[0].locations[0].locator, "/m/a.mov");

    // Placing it again replaces metadata and locations and keeps its name.
    ASSERT_TRUE(set_asset_library_display_name(store_.repo(), project_, a3, "Hero clip"));
    clip.metadata = {{"name", "Clip 2"}};
    clip.locations.pop_back();
    ASSERT_TRUE(place_asset_library_asset(store_.repo(), project_, clip, props));
    ASSERT_TRUE(set_asset_library_folder(store_.repo(), project_, a1, props));
    filed = load_asset_library_assets(store_.repo(), project_);
    ASSERT_TRUE(filed) << filed.error().to_string();
    ASSERT_EQ(filed->size(), 2U);  // asset2 is in the projection but not filed
    EXPECT_EQ((*filed)[0].asset_id, a1);
    EXPECT_EQ((*filed)[0].display_name, std::nullopt);
    EXPECT_EQ(json::to_text((*filed)[1]).value(),
              "{\"assetId\":\"33333333-3333-4333-8333-333333333333\",\"folderId\":\"" + props.to_string() +
                  "\",\"displayName\":\"Hero clip\",\"metadata\":{\"name\":\"Clip 2\"},\"locations\":[{"
                  "\"locator\":\"/m/b.mov\",\"kind\":\"filesystem\",\"availability\":\"available\","
                  "\"storage_root\":null,\"relative_path\":null,\"file_key\":null}]}");

    // A save that drops the asset hides its filing; one that brings it back
    // shows it again, name and all.
    store_.exec("DELETE FROM assets WHERE id = '" + a3.to_string() + "';");
    EXPECT_EQ(load_asset_library_assets(store_.repo(), project_).value().size(), 1U);
    store_.exec("INSERT INTO assets(id, project_id, metadata_json) VALUES ('" + a3.to_string() + "', '" +
                project_.to_string() + "', '{}');");
    filed = load_asset_library_assets(store_.repo(), project_);
    ASSERT_EQ(filed.value().size(), 2U);
    EXPECT_EQ((*filed)[1].display_name, "Hero clip");

    store_.exec("PRAGMA foreign_keys = OFF; UPDATE asset_library_placements SET folder_id = 'not-a-uuid'; "
                "PRAGMA foreign_keys = ON;");
    auto bad = load_asset_library_assets(store_.repo(), project_);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().to_string().starts_with(
        "project repository integrity check failed: invalid asset library folder ID: "))
        << bad.error().to_string();
}

}  // namespace
}  // namespace tavik::state::local_project_repository
