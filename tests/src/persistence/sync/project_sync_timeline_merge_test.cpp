// Completing a rebased timeline document: the media bin and the project
// settings merged three ways, and the bin items and folders the result's
// clips and items still name brought back from the sources.

#include "persistence/sync/project_sync_timeline_merge.hpp"

#include <gtest/gtest.h>

namespace tavik::commands::project::project_sync_timeline_merge {
namespace {

using nlohmann::json;

json merge_doc(json items, json folders, json refs, json settings = json::object()) {
    json clips = json::array();
    for (const json& ref : refs) clips.push_back({{"id", "clip-" + ref.get<std::string>()}, {"media_ref", ref}});
    return {{"version", 2},
            {"mediaBin", {{"items", std::move(items)}, {"folders", std::move(folders)}}},
            {"timeline",
             {{"project_settings", std::move(settings)},
              {"sequences", json::array({{{"id", "s1"}, {"tracks", json::array({{{"clips", clips}}})}}})}}}};
}

json item(const std::string& id, json folder, const std::string& name = "") {
    return {{"id", id}, {"folder_id", std::move(folder)}, {"name", name.empty() ? id : name}};
}
json folder(const std::string& id, json parent) { return {{"id", id}, {"parent_id", std::move(parent)}}; }

TEST(TimelineMetadataMerge, AReferencedItemComesBackWithEveryMissingAncestorFolder) {
    // The server dropped item "m2" and its folders; the local side still has
    // them and a clip of the result names "m2".
    const json local = merge_doc(json::array({item("m1", nullptr), item("m2", "f3")}),
                                 json::array({folder("f1", nullptr), folder("f2", "f1"), folder("f3", "f2")}),
                                 json::array({"m2"}));
    const json base = local;
    const json remote = merge_doc(json::array({item("m1", nullptr)}), json::array(), json::array());
    const json rebased = merge_doc(json::array(), json::array(), json::array({"m2", "ghost"}));
    const json out = merge_timeline_metadata(base, local, remote, rebased, true);

    EXPECT_EQ(out["mediaBin"]["items"], json::array({item("m1", nullptr), item("m2", "f3")}));
    EXPECT_EQ(ids_at(out, "/mediaBin/folders"), (std::set<std::string>{"f1", "f2", "f3"}));
    // "ghost" is named by a clip but held by no source: left unresolved.
    EXPECT_EQ(clips(out), (std::set<std::string>{"ghost", "m2"}));
    EXPECT_EQ(out["timeline"]["sequences"], rebased["timeline"]["sequences"]);
}

TEST(TimelineMetadataMerge, TheWinningSidesCopyIsRestoredAndItemsEndSortedById) {
    const json local = merge_doc(json::array({item("m9", nullptr, "local name")}), json::array(), json::array());
    const json remote = merge_doc(json::array({item("m9", nullptr, "server name")}), json::array(), json::array());
    for (bool prefer_remote : {true, false}) {
        json out = merge_doc(json::array({item("b", nullptr), item("a", nullptr)}), json::array(), json::array({"m9"}));
        if (prefer_remote) {
            restore_referenced_bin_entries(out, {&remote, &local});
        } else {
            restore_referenced_bin_entries(out, {&local, &remote});
        }
        EXPECT_EQ(out["mediaBin"]["items"],
                  json::array({item("a", nullptr), item("b", nullptr),
                               item("m9", nullptr, prefer_remote ? "server name" : "local name")}))
            << prefer_remote;
    }
}

TEST(TimelineMetadataMerge, AnItemWhoseFolderIsNullBringsNoFolderAndAMissingBinRestoresNothing) {
    const json source = merge_doc(json::array(), json::array({folder("fx", nullptr)}), json::array());
    json out = merge_doc(json::array({{{"id", "m3"}, {"folder_id", nullptr}, {"parent_id", "fx"}}}), json::array(),
                         json::array());
    restore_referenced_bin_entries(out, {&source});
    EXPECT_EQ(out["mediaBin"]["folders"], json::array());

    // Nobody has a bin: the result has none either, whatever the clips name.
    json bare = merge_doc(json::array(), json::array(), json::array({"m1"}));
    bare.erase("mediaBin");
    const json out2 = merge_timeline_metadata(bare, bare, bare, merge_doc(json::array(), json::array(), json::array({"m1"})),
                                              false);
    EXPECT_TRUE(out2["mediaBin"].is_null());
}

TEST(TimelineMetadataMerge, SettingsChangedOnOneSideSurviveTheMerge) {
    const json base = merge_doc(json::array(), json::array(), json::array(), {{"default_fps", 25}, {"name", "a"}});
    const json local = merge_doc(json::array(), json::array(), json::array(), {{"default_fps", 30}, {"name", "a"}});
    const json remote = merge_doc(json::array(), json::array(), json::array(), {{"default_fps", 25}, {"name", "b"}});
    const json out = merge_timeline_metadata(base, local, remote, base, true);
    EXPECT_EQ(out["timeline"]["project_settings"], json({{"default_fps", 30}, {"name", "b"}}));
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_timeline_merge
