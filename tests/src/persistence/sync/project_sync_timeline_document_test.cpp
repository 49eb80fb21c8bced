// The portable timeline document: media keys inside and outside the project,
// what is a key, the hash, installing a received document (and refusing a
// malformed one without touching the project), and LUT references inside
// and outside the project travelling as "${WORKSPACE}/" keys.

#include "persistence/sync/project_sync_timeline_document.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "persistence/sync/project_sync_lut_files.hpp"
#include "persistence/sync/project_sync_timeline_operations.hpp"
#include "edit/edit_command.hpp"
#include "state/timeline_action.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"
#include "utils/hash.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project::project_sync_timeline_document {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
namespace luts = project_sync_lut_files;

utils::Uuid doc_id(const char* text) { return *utils::Uuid::parse(text); }

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

types::MediaItem media(const char* id, const fs::path& path, std::optional<utils::Uuid> folder = std::nullopt) {
    types::MediaItem item;
    item.id = doc_id(id);
    item.file_path = path.string();
    item.file_name = path.filename().string();
    item.folder_id = folder;
    item.thumbnail_path = "/cache/thumb.png";
    return item;
}

types::ProjectState project_at(const fs::path& root) {
    types::ProjectState p;
    p.project_info.file_path = (root / ".tavik" / "project.tavik").string();
    return p;
}

// A one-track sequence whose one clip's grade names `lut`.
types::Sequence graded(const std::string& lut) {
    types::Sequence s;
    s.id = doc_id("00000000-0000-4000-8000-0000000000a1");
    s.name = "Graded";
    s.fps = 25;
    types::Track track;
    track.id = doc_id("00000000-0000-4000-8000-0000000000b1");
    types::clip::Clip clip;
    clip.id = doc_id("00000000-0000-4000-8000-0000000000c1");
    clip.track_id = track.id;
    clip.timeline_out = types::Time{1, 1};
    clip.source_out = types::Time{1, 1};
    clip.color_ops.input_lut = lut;
    track.clips.emplace_back(std::move(clip));
    s.tracks.push_back(std::move(track));
    return s;
}

TEST(PortableDocument, MediaKeysInsideAndOutsideTheProject) {
    test::ScratchDir dir("portable-keys");
    const fs::path root = dir.path() / "film";
    types::ProjectState p = project_at(root);
    types::MediaFolder interviews;
    interviews.id = doc_id("00000000-0000-4000-8000-000000000f01");
    interviews.name = "Interviews";
    p.media_folders.push_back(interviews);
    p.media_items = {
        media("00000000-0000-4000-8000-000000000001", root / "footage" / "day1" / "a.mov"),
        media("00000000-0000-4000-8000-000000000002", "/elsewhere/a.mov", interviews.id),
        media("1a2b3c4d-0000-4000-8000-000000000003", "/other/Clip.MOV", interviews.id),
        media("00000000-0000-4000-8000-000000000004", "/other2/clip.mov", interviews.id),
    };
    // The second of two names equal but for case takes its id's digits.
    std::swap(p.media_items[2], p.media_items[3]);
    const std::vector<std::string> keys = media_keys(p);
    EXPECT_EQ(keys, (std::vector<std::string>{"footage/day1/a.mov", "Interviews/a.mov", "Interviews/clip.mov",
                                              "Interviews/Clip (1a2b3c4d).MOV"}));

    auto document = portable_timeline_document(p);
    ASSERT_TRUE(document) << document.error().to_string();
    const Json& items = document->at("mediaBin").at("items");
    ASSERT_EQ(items.size(), 4u);
    // Sorted by id; no machine paths.
    EXPECT_EQ(items[0].at("mediaKey"), "footage/day1/a.mov");
    EXPECT_EQ(items[3].at("id"), "1a2b3c4d-0000-4000-8000-000000000003");
    for (const Json& item : items) {
        for (const char* member : {"file_path", "thumbnail_path", "proxy_path", "is_offline", "proxy_profile"}) {
            EXPECT_FALSE(item.contains(member)) << member;
        }
    }
    EXPECT_EQ(document->at("version"), 2);
    EXPECT_TRUE(document->at("timeline").at("active_sequence_id").is_null());
}

TEST(PortableDocument, KeysAndFileNames) {
    for (const char* bad : {"", "a//b", "/a", "a/", "./a", "a/../b", "C:/x", "a\\b", "..", "a/./b"}) {
        EXPECT_FALSE(is_portable_key(bad)) << bad;
    }
    for (const char* good : {"a/b.mov", "a b/c d.mov", ".tavik/luts/x.cube", "é/ü.mov"}) {
        EXPECT_TRUE(is_portable_key(good)) << good;
    }
    EXPECT_EQ(portable_file_name("   "), "media");
    EXPECT_EQ(portable_file_name("."), "media");
    EXPECT_EQ(portable_file_name(".."), "media");
    EXPECT_EQ(portable_file_name("a:b/c"), "a_b_c");
    EXPECT_EQ(portable_file_name(" x.mov "), "x.mov");
    EXPECT_EQ(relative_key("/p/a/../../etc/x", "/p"), std::nullopt);
    EXPECT_EQ(relative_key("/q/x", "/p"), std::nullopt);
}

TEST(PortableDocument, HashIsCanonicalAndIgnoresInsertionOrder) {
    Json a = Json::object();
    a["b"] = 1;
    a["a"] = Json{{"z", "é"}, {"y", 0.5}};
    Json b = Json::object();
    b["a"] = Json{{"y", 0.5}, {"z", "é"}};
    b["b"] = 1;
    auto ha = document_hash(a);
    ASSERT_TRUE(ha);
    EXPECT_EQ(*ha, *document_hash(b));
    EXPECT_EQ(*ha, utils::blake3_hex(R"({"a":{"y":0.5,"z":"é"},"b":1})"));
    EXPECT_FALSE(document_hash(Json(std::nan(""))));
}

TEST(PortableDocument, ApplyInstallsAndReportsMissingFiles) {
    test::ScratchDir dir("portable-apply");
    const fs::path root = dir.path() / "film";
    touch(root / "footage" / "here.mov");
    types::ProjectState p = project_at(root);
    p.media_items = {media("00000000-0000-4000-8000-000000000001", root / "footage" / "here.mov"),
                     media("00000000-0000-4000-8000-000000000002", "/gone/away.mov")};
    p.sequences.push_back(graded("/x/not-a-lut.cube"));
    auto document = portable_timeline_document(p);
    ASSERT_TRUE(document);

    // A second device with nothing but its project folder.
    types::ProjectState other = project_at(root);
    auto placements = apply_portable_timeline_document(other, *document, root);
    ASSERT_TRUE(placements) << placements.error().to_string();
    ASSERT_EQ(placements->size(), 1u);
    EXPECT_EQ((*placements)[0].media_key, "away.mov");
    EXPECT_EQ((*placements)[0].local_path, root / "away.mov");
    ASSERT_EQ(other.media_items.size(), 2u);
    EXPECT_FALSE(other.media_items[0].is_offline);
    EXPECT_FALSE(other.media_items[0].thumbnail_path);
    EXPECT_TRUE(other.media_items[1].is_offline);
    EXPECT_EQ(other.active_sequence_id, p.sequences[0].id);
    auto again = portable_timeline_document(other);
    ASSERT_TRUE(again);
    EXPECT_EQ(*document_hash(*again), *document_hash(*document)) << "devices converge on the same bytes";

    // The device that has the file keeps its own path and cache pointers.
    types::ProjectState same = p;
    auto kept = apply_portable_timeline_document(same, *document, root);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 1u);
    EXPECT_EQ(same.media_items[0].thumbnail_path, p.media_items[0].thumbnail_path);
}

TEST(PortableDocument, KeysNamingTheProjectsOwnRecordsAreNeverPlaced) {
    test::ScratchDir dir("portable-hostile");
    const fs::path root = dir.path() / "film";
    touch(root / ".tavik" / "project.tavik");
    types::ProjectState p = project_at(root);
    Json document = *portable_timeline_document(p);
    const std::vector<std::string> keys = {".tavik/project.tavik", ".tavik/meta.json", ".tavik/history/objects/x",
                                           ".tavik/luts/fine.cube"};
    int n = 0;
    for (const auto& key : keys) {
        types::MediaItem item = media("00000000-0000-4000-8000-000000000001", "/x");
        item.id = utils::Uuid::v4();
        Json portable_form = *portable_item(item, key);
        document["mediaBin"]["items"].push_back(portable_form);
        ++n;
    }
    auto placements = apply_portable_timeline_document(p, document, root);
    ASSERT_TRUE(placements) << placements.error().to_string();
    ASSERT_EQ(placements->size(), 1u);
    EXPECT_EQ((*placements)[0].media_key, ".tavik/luts/fine.cube");
    for (const auto& item : p.media_items) EXPECT_TRUE(item.is_offline) << item.file_path;
}

TEST(PortableDocument, MalformedDocumentsLeaveTheProjectAlone) {
    test::ScratchDir dir("portable-bad");
    types::ProjectState p = project_at(dir.path());
    p.sequences.push_back(graded("/l.cube"));
    const Json good = *portable_timeline_document(p);
    struct Case {
        const char* what;
        std::function<void(Json&)> spoil;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"version 3", [](Json& d) { d["version"] = 3; }, "Project corrupted: unsupported synced Timeline document"},
        {"no timeline", [](Json& d) { d.erase("timeline"); }, "Project corrupted: synced Timeline document has no Timeline"},
        {"no folders", [](Json& d) { d["mediaBin"].erase("folders"); }, "Project corrupted: synced Media Bin has no folders"},
        {"items not a list", [](Json& d) { d["mediaBin"]["items"] = 1; }, "Project corrupted: synced Media Bin has no items"},
        {"item not an object", [](Json& d) { d["mediaBin"]["items"] = Json::array({1}); },
         "Project corrupted: synced Media item is not an object"},
        {"key climbs out", [](Json& d) { d["mediaBin"]["items"] = Json::array({{{"id", "x"}, {"mediaKey", "a/../../x"}}}); },
         "Project corrupted: synced Media item has no project-relative key"},
        {"no id", [](Json& d) { d["mediaBin"]["items"] = Json::array({{{"mediaKey", "a.mov"}}}); },
         "Project corrupted: synced Media item has no id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json bad = good;
        c.spoil(bad);
        types::ProjectState target = p;
        target.sequences[0].name = "Untouched";
        const types::ProjectState before = target;
        auto applied = apply_portable_timeline_document(target, bad, dir.path());
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().to_string(), c.error);
        EXPECT_EQ(*tavik::json::to_value(target), *tavik::json::to_value(before));
    }
}

TEST(PortableDocument, EmptinessAndWhatLocalAdds) {
    test::ScratchDir dir("portable-empty");
    types::ProjectState p = project_at(dir.path());
    types::Sequence empty_track = graded("/l.cube");
    empty_track.tracks[0].clips.clear();
    p.sequences.push_back(empty_track);
    const Json bare = *portable_timeline_document(p);
    EXPECT_TRUE(is_empty_document(bare));
    p.media_items.push_back(media("00000000-0000-4000-8000-000000000001", "/m/a.mov"));
    const Json with_media = *portable_timeline_document(p);
    EXPECT_FALSE(is_empty_document(with_media));
    EXPECT_TRUE(local_adds_to_remote(with_media, bare));
    EXPECT_FALSE(local_adds_to_remote(bare, with_media));
    EXPECT_EQ(document_media_keys(with_media), (std::set<std::string>{"a.mov"}));
}

TEST(LutFiles, CubeFilesInsideAndOutsideTheProjectRoundTrip) {
    test::ScratchDir dir("portable-luts");
    const fs::path root = dir.path() / "film";
    const fs::path inside = root / "grades" / "Look.cube";
    const fs::path outside_a = dir.path() / "a" / "Look.cube";
    const fs::path outside_b = dir.path() / "b" / "look.cube";
    for (const auto& path : {inside, outside_a, outside_b}) touch(path);

    types::ProjectState p = project_at(root);
    for (const auto& [n, lut] : std::vector<std::pair<int, fs::path>>{{1, inside}, {2, outside_a}, {3, outside_b}}) {
        types::Sequence s = graded(lut.string());
        s.id = utils::Uuid::v4();
        s.name = "S" + std::to_string(n);
        p.sequences.push_back(std::move(s));
    }
    const Json sequences = *tavik::json::to_value(p.sequences);
    const std::vector<luts::LutFile> pairs = luts::lut_files_in(sequences, p);
    ASSERT_EQ(pairs.size(), 3u);
    const std::string hashed_a = utils::blake3_hex(outside_a.string()).substr(0, 8);
    const std::string hashed_b = utils::blake3_hex(outside_b.string()).substr(0, 8);
    // Outside keys take the next free name; sorted by key.
    std::vector<std::string> keys;
    for (const auto& pair : pairs) keys.push_back(pair.key);
    EXPECT_EQ(keys[0], ".tavik/luts/Look.cube");
    EXPECT_TRUE(keys[1] == ".tavik/luts/look (" + hashed_b + ").cube" || keys[1] == ".tavik/luts/Look (" + hashed_a + ").cube")
        << keys[1];
    EXPECT_EQ(keys[2], "grades/Look.cube");

    auto document = portable_timeline_document(p);
    ASSERT_TRUE(document);
    const std::string text = document->dump();
    EXPECT_EQ(text.find(dir.path().string()), std::string::npos) << "no machine path leaves";
    EXPECT_NE(text.find("${WORKSPACE}/grades/Look.cube"), std::string::npos);

    // Another machine resolves every key under its own project root.
    const fs::path elsewhere = dir.path() / "copy";
    types::ProjectState other = project_at(elsewhere);
    ASSERT_TRUE(apply_portable_timeline_document(other, *document, elsewhere));
    Json received = *tavik::json::to_value(other.sequences);
    std::set<std::string> resolved;
    luts::visit_luts(received, [&](const Json& v) { resolved.insert(v.get<std::string>()); });
    EXPECT_EQ(resolved, (std::set<std::string>{(elsewhere / "grades/Look.cube").string(),
                                               (elsewhere / keys[0]).string(), (elsewhere / keys[1]).string()}));
}

TEST(LutFiles, OutgoingEditsCarryKeysNotPaths) {
    test::ScratchDir dir("portable-lut-edits");
    const fs::path root = dir.path() / "film";
    types::ProjectState p = project_at(root);
    const types::Sequence s = graded("/old.cube");
    auto grade = [&](const std::string& lut) {
        auto command = commands::edit::read_edit_command(
            {{"type", "SetClipColorOps"},
             {"clip_id", s.tracks[0].clips[0].id().to_string()},
             {"color_ops", {{"input_lut", lut}}}});
        EXPECT_TRUE(command) << command.error().to_string();
        return state::TimelineEdit{utils::Uuid::v4(), s.id, state::edit_action(std::move(*command))};
    };
    const std::array edits = {grade((root / "grades" / "Look.cube").string()), grade("/old.cube")};
    auto portable = project_sync_timeline_operations::portable_edits(p, edits);
    ASSERT_TRUE(portable) << portable.error().to_string();
    const std::string text = portable->dump();
    EXPECT_NE(text.find("${WORKSPACE}/grades/Look.cube"), std::string::npos) << text;
    EXPECT_NE(text.find("${WORKSPACE}/.tavik/luts/old.cube"), std::string::npos) << text;
    EXPECT_EQ(text.find(root.string()), std::string::npos) << text;
}

TEST(LutFiles, IncomingReferencesThatAreNotKeys) {
    Json sequences = Json::array({Json{{"input_lut", "${WORKSPACE}/../../etc/passwd"}},
                                  Json{{"grade", Json{{"input_lut", "${WORKSPACE}/"}}}},
                                  Json{{"input_lut", "${WORKSPACE}"}},
                                  Json{{"input_lut", "relative/x.cube"}},
                                  Json{{"list", Json::array({Json{{"input_lut", "${WORKSPACE}/l/x.cube"}}})}}});
    luts::luts_to_paths(sequences, "/root");
    EXPECT_TRUE(sequences[0]["input_lut"].is_null());
    EXPECT_TRUE(sequences[1]["grade"]["input_lut"].is_null());
    EXPECT_EQ(sequences[2]["input_lut"], "${WORKSPACE}");
    EXPECT_EQ(sequences[3]["input_lut"], "relative/x.cube");
    EXPECT_EQ(sequences[4]["list"][0]["input_lut"], "/root/l/x.cube");

    types::ProjectState p;
    EXPECT_TRUE(luts::lut_files_in(Json::array({Json{{"input_lut", "rel.cube"}}}), p).empty());
    EXPECT_EQ(luts::outside_key("/x/\xff.cube", {}), ".tavik/luts/look.cube");
    EXPECT_EQ(luts::outside_key("/x/noext", {".tavik/luts/noext"}),
              ".tavik/luts/noext (" + utils::blake3_hex("/x/noext").substr(0, 8) + ")");
}

}  // namespace
}  // namespace tavik::commands::project::project_sync_timeline_document
