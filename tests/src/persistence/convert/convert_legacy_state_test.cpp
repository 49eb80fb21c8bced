// The catalogue form of a project: legacy asset records of the media pool
// (locations against the project folder as recorded and canonicalised,
// availability, file keys, the refusal of a path that is not UTF-8), the
// timeline snapshot and its device-local bindings (and that a document
// adopted with them needs only its bindings back), and hydration of stored
// assets for a folder that moved or was copied.

#include "persistence/convert/convert_legacy_state.hpp"

#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../types/temp_tree.hpp"
#include "src/types/clip/timeline_fixture.hpp"
#include "utils/file_identity.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using types::MediaItem;

MediaItem item(const fs::path& path, const char* id) {
    MediaItem i;
    i.id = *utils::Uuid::parse(id);
    i.file_path = path.native();
    i.file_name = path.filename().native();
    return i;
}

TEST(LegacyAssetRecords, LocatesMediaAgainstBothRoots) {
    types::testing::TempTree t;
    const fs::path real_root = fs::canonical(t.dir("real"));
    const auto inside = t.file("real/media/a.mov");
    const auto outside = t.file("elsewhere/b.mov");
    t.link("real/media/out.mov", outside);
    t.link("via", real_root);  // the project was recorded through this link
    const fs::path recorded = t / "via";

    std::vector<MediaItem> pool{
        item(recorded / "media/a.mov", "00000000-0000-4000-8000-000000000001"),
        item(outside, "00000000-0000-4000-8000-000000000002"),
        item(recorded / "media/out.mov", "00000000-0000-4000-8000-000000000003"),
        item(recorded / "media/a.mov", "00000000-0000-4000-8000-000000000004"),
        item(recorded / "media/gone.mov", "00000000-0000-4000-8000-000000000005"),
    };
    pool[3].is_offline = true;
    pool[0].tags = {"x"};

    const auto records = legacy_asset_records(pool, recorded, real_root);
    ASSERT_TRUE(records) << records.error().to_string();
    ASSERT_EQ(records->size(), pool.size());

    const auto& first = (*records)[0];
    EXPECT_EQ(first.asset_id, pool[0].id);
    ASSERT_EQ(first.locations.size(), 1u);
    const auto& loc = first.locations[0];
    EXPECT_EQ(loc.locator, pool[0].file_path);
    EXPECT_EQ(loc.kind, "filesystem");
    EXPECT_EQ(loc.availability, "available");
    EXPECT_EQ(loc.storage_root, "project");
    EXPECT_EQ(loc.relative_path, "media/a.mov");
    EXPECT_EQ(loc.file_key, utils::file_identity::file_key(inside).value());
    EXPECT_EQ(first.metadata.dump(),
              R"({"clip_name":null,"color":{},"description":null,"file_name":"a.mov",)"
              R"("folder_id":null,"media_info":{"channels":0,"codec_audio":"","codec_video":"",)"
              R"("duration":0.0,"fps":0.0,"has_audio":false,"height":0,"pixel_aspect_ratio":1.0,)"
              R"("sample_rate":0,"width":0},"tags":["x"],"transcript":null})");

    const auto& out = (*records)[1].locations[0];
    EXPECT_EQ(out.storage_root, std::nullopt);
    EXPECT_EQ(out.relative_path, std::nullopt);
    EXPECT_EQ((*records)[2].locations[0].relative_path, std::nullopt);  // a link leading out
    EXPECT_EQ((*records)[2].locations[0].availability, "available");
    EXPECT_EQ((*records)[3].locations[0].availability, "missing");       // offline
    EXPECT_EQ((*records)[3].locations[0].relative_path, "media/a.mov");
    const auto& gone = (*records)[4].locations[0];
    EXPECT_EQ(gone.availability, "missing");
    EXPECT_EQ(gone.file_key, std::nullopt);
    // Not canonicalised, so matched by its spelling against the recorded root.
    EXPECT_EQ(gone.relative_path, "media/gone.mov");

    EXPECT_EQ(json::to_text(out).value().substr(0, 10), R"({"locator")");
    EXPECT_NE(json::to_text(out).value().find(R"("storage_root":null,"relative_path":null,)"),
              std::string::npos);

    const auto none = legacy_asset_records(pool, std::nullopt, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_EQ((*none)[0].locations[0].relative_path, std::nullopt);
}

TEST(LegacyAssetRecords, PathNotUtf8StopsTheWholeStep) {
    std::vector<MediaItem> pool{item("/m/a.mov", "00000000-0000-4000-8000-000000000001"),
                                item("/m/\xff" "b.mov", "00000000-0000-4000-8000-000000000002")};
    const auto records = legacy_asset_records(pool, fs::path("/m"), fs::path("/m"));
    ASSERT_FALSE(records);
    EXPECT_EQ(records.error().to_string(),
              "Project repository error: media path is not valid Unicode: /m/\xef\xbf\xbd" "b.mov");
}

TEST(LegacyAssetRecords, NonFiniteMediaInfoIsRefusedNotStoredAsNull) {
    std::vector<MediaItem> pool{item("/m/a.mov", "00000000-0000-4000-8000-000000000001")};
    pool[0].media_info.fps = std::nan("");
    EXPECT_FALSE(asset_metadata(pool[0]));
    const auto records = legacy_asset_records(pool, std::nullopt, std::nullopt);
    ASSERT_FALSE(records);
    EXPECT_NE(records.error().as<error_kind::Serialization>(), nullptr);
}

using state::local_project_repository::LegacyImportAssetLocation;
using state::local_project_repository::ProjectAssetSnapshot;
using state::local_project_repository::ProjectPathBinding;

constexpr const char* kSeq = "10000000-0000-4000-8000-000000000001";
constexpr const char* kDoc = "20000000-0000-4000-8000-000000000002";
constexpr const char* kFile = "30000000-0000-4000-8000-000000000003";
constexpr const char* kAsset = "40000000-0000-4000-8000-000000000004";

utils::Uuid uuid(const char* text) { return *utils::Uuid::parse(text); }

// Settings, one sequence with one caption file from a source, two bins.
types::ProjectState rich_project() {
    types::ProjectState p;
    p.project_settings.default_sequence_width = 3840;
    p.project_settings.scratch_disk_path = "/scratch";
    p.project_settings.color.ocio_config_path = "/etc/ocio/config.ocio";
    types::Sequence seq;
    seq.id = uuid(kSeq);
    seq.name = "Main";
    seq.width = 1920;
    seq.height = 1080;
    seq.fps = 25;
    seq.sample_rate = 48000;
    types::caption::CaptionDocument doc;
    doc.id = uuid(kDoc);
    doc.name = "Subs";
    types::caption::CaptionFile file;
    file.id = uuid(kFile);
    file.name = "English";
    file.source_path = "/subs/en.srt";
    doc.files.push_back(file);
    seq.caption_documents.push_back(doc);
    p.sequences.push_back(seq);
    p.active_sequence_id = seq.id;
    p.media_folders.push_back({uuid("50000000-0000-4000-8000-000000000005"), "Bin", std::nullopt});
    p.media_folders.push_back(
        {uuid("60000000-0000-4000-8000-000000000006"), "Inner", uuid("50000000-0000-4000-8000-000000000005")});
    return p;
}

std::string caption_key() { return std::string("caption:") + kSeq + ":" + kDoc + ":" + kFile + ":source_path"; }

TEST(TimelinePersistence, BareProjectHasOnlyTheBinLayoutBinding) {
    const auto plan = timeline_persistence(types::ProjectState{});
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->path_bindings.size(), 1u);
    EXPECT_EQ(plan->path_bindings[0], (ProjectPathBinding{"device.media_folders", "[]", "media-folder-layout"}));
    EXPECT_EQ(plan->snapshot["version"], 1);
    EXPECT_TRUE(plan->snapshot["active_sequence_id"].is_null());
    EXPECT_EQ(plan->snapshot.size(), 4u);
}

TEST(TimelinePersistence, SplitsDevicePathsOutAndPutsThemBack) {
    const types::ProjectState original = rich_project();
    const auto plan = timeline_persistence(original);
    ASSERT_TRUE(plan) << plan.error().to_string();

    // The argument is untouched; the snapshot holds no device path.
    EXPECT_EQ(original.project_settings.scratch_disk_path, "/scratch");
    EXPECT_EQ(original.sequences[0].caption_documents[0].files[0].source_path, "/subs/en.srt");
    const std::string text = plan->snapshot.dump();
    for (const char* local : {"/scratch", "/etc/ocio", "/subs/en.srt", "Inner"}) {
        EXPECT_EQ(text.find(local), std::string::npos) << local;
    }
    ASSERT_EQ(plan->path_bindings.size(), 4u);
    EXPECT_EQ(plan->path_bindings[1], (ProjectPathBinding{"project_settings.scratch_disk_path", "/scratch",
                                                          "scratch-disk"}));
    EXPECT_EQ(plan->path_bindings[2], (ProjectPathBinding{"project_settings.color.ocio_config_path",
                                                          "/etc/ocio/config.ocio", "ocio-config"}));
    EXPECT_EQ(plan->path_bindings[3], (ProjectPathBinding{caption_key(), "/subs/en.srt", "caption-source"}));
    // Same project, same plan.
    EXPECT_EQ(timeline_persistence(original)->snapshot, plan->snapshot);

    // Through the catalogue's stored text and back.
    const auto stored = json::parse_value(json::to_canonical_json(plan->snapshot).value()).value();
    types::ProjectState back;
    ASSERT_TRUE(apply_timeline_snapshot(back, stored, plan->path_bindings));
    EXPECT_EQ(back.project_settings, original.project_settings);
    EXPECT_EQ(back.sequences, original.sequences);
    EXPECT_EQ(back.active_sequence_id, original.active_sequence_id);
    EXPECT_EQ(back.media_folders, original.media_folders);
}

// An open that has just adopted a folder keeps the document the snapshot
// was written from and puts only the bindings back into it; that must be
// what applying the snapshot itself would have made (and the snapshot's
// text written from the records its tree's canonical text), for every kind of clip,
// settings and captions with device paths (one not UTF-8, which its binding
// holds in a lossy form), and a project with nothing in it.
TEST(TimelinePersistence, BindingsAloneGiveTheAdoptedDocumentWhatItsSnapshotWould) {
    struct Case {
        std::string name;
        types::ProjectState project;
    };
    std::vector<Case> cases{{"bare", types::ProjectState{}}, {"captions, bins and device paths", rich_project()}};
    for (unsigned seed : {5101u, 5102u, 5103u, 5104u, 5105u}) {
        types::clip::testing::Gen g(seed);
        types::ProjectState p = rich_project();
        for (int s = 0; s < 3; ++s) {
            types::Sequence sequence = types::clip::testing::make_sequence(g, 1 + g.pick(3), g.pick(4));
            for (int k = 0; k < 6 && !sequence.tracks.empty(); ++k) {
                sequence.tracks[0].clips.push_back(
                    types::clip::testing::make_item(g, static_cast<types::clip::ClipKind>(k)));
            }
            for (auto& document : sequence.caption_documents) {
                for (auto& file : document.files) {
                    if (g.coin()) file.source_path = "/subs/" + file.id.to_string() + ".srt";
                }
            }
            p.sequences.push_back(std::move(sequence));
        }
        p.active_sequence_id = g.coin() ? std::optional<utils::Uuid>(p.sequences[2].id) : std::nullopt;
        cases.push_back({"every kind of clip, seed " + std::to_string(seed), std::move(p)});
    }
    types::ProjectState lossy = rich_project();
    lossy.project_settings.color.ocio_config_path = "/looks/\xff.ocio";
    lossy.sequences[0].caption_documents[0].files[0].source_path = "/subs/\xfe.srt";
    cases.push_back({"device paths not UTF-8", std::move(lossy)});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto plan = timeline_persistence(c.project);
        ASSERT_TRUE(plan) << plan.error().to_string();
        types::ProjectState from_snapshot = c.project;
        ASSERT_TRUE(apply_timeline_snapshot(from_snapshot, plan->snapshot, plan->path_bindings));
        // The text written from the records is the tree's canonical text.
        const auto text = timeline_persistence_text(c.project);
        ASSERT_TRUE(text) << text.error().to_string();
        EXPECT_EQ(text->snapshot_text, json::to_canonical_json(plan->snapshot).value());
        EXPECT_EQ(text->path_bindings, plan->path_bindings);
        types::ProjectState kept = c.project;
        ASSERT_TRUE(apply_timeline_path_bindings(kept, plan->path_bindings));
        EXPECT_TRUE(kept.project_settings == from_snapshot.project_settings)
            << json::to_text(kept.project_settings).value() << "\n"
            << json::to_text(from_snapshot.project_settings).value();
        EXPECT_TRUE(kept.sequences == from_snapshot.sequences);
        EXPECT_EQ(kept.active_sequence_id, from_snapshot.active_sequence_id);
        EXPECT_EQ(kept.media_folders, from_snapshot.media_folders);
    }
}

TEST(ApplyTimelineSnapshot, RefusesWhatItCannotRead) {
    const auto good = timeline_persistence(rich_project()).value().snapshot;
    const auto without = [&](const char* key) {
        auto s = good;
        s.erase(key);
        return s;
    };
    const auto with = [&](const char* key, nlohmann::json v) {
        auto s = good;
        s[key] = std::move(v);
        return s;
    };
    struct Case {
        nlohmann::json snapshot;
        std::string code;
        std::string text;
    };
    const std::vector<Case> cases{
        {with("version", 2), "ProjectCorrupted", "unsupported Timeline snapshot version: Some(2)"},
        {without("version"), "ProjectCorrupted", "unsupported Timeline snapshot version: None"},
        {with("version", "1"), "ProjectCorrupted", "unsupported Timeline snapshot version: None"},
        {with("version", -1), "ProjectCorrupted", "unsupported Timeline snapshot version: None"},
        {with("version", 1.0), "ProjectCorrupted", "unsupported Timeline snapshot version: None"},
        {without("project_settings"), "ProjectCorrupted", "Timeline snapshot has no project_settings"},
        {without("sequences"), "ProjectCorrupted", "Timeline snapshot has no sequences"},
        {with("sequences", "x"), "Serialization", ""},
        {with("active_sequence_id", "nope"), "Serialization", ""},
    };
    for (const Case& c : cases) {
        types::ProjectState p;
        const auto r = apply_timeline_snapshot(p, c.snapshot, {});
        ASSERT_FALSE(r) << c.snapshot.dump();
        EXPECT_EQ(r.error().code(), c.code) << c.snapshot.dump();
        if (!c.text.empty()) {
            EXPECT_NE(r.error().to_string().find(c.text), std::string::npos) << r.error().to_string();
        }
    }

    // Steps before the failing one stay applied.
    types::ProjectState p;
    ASSERT_FALSE(apply_timeline_snapshot(p, without("sequences"), {}));
    EXPECT_EQ(p.project_settings.default_sequence_width, 3840u);

    const auto bins = apply_timeline_snapshot(p, good, {{"device.media_folders", "{", "media-folder-layout"}});
    ASSERT_FALSE(bins);
    EXPECT_NE(bins.error().to_string().find("device-local Media Bin folders are invalid: "), std::string::npos);
}

TEST(ApplyTimelineSnapshot, SkipsBindingsThatNameNothingAndClearsActiveSequence) {
    auto snapshot = timeline_persistence(rich_project()).value().snapshot;
    snapshot["active_sequence_id"] = nullptr;
    const std::string other = "70000000-0000-4000-8000-000000000007";
    const std::vector<ProjectPathBinding> bindings{
        {std::string("caption:") + kSeq + ":" + kDoc + ":" + other + ":source_path", "/a.srt", "caption-source"},
        {std::string("caption:") + kSeq + ":" + kDoc + ":" + kFile + ":" + kFile + ":source_path", "/b.srt", ""},
        {std::string("caption:") + kSeq + ":" + kDoc + ":not-a-uuid:source_path", "/c.srt", ""},
        {"caption::source_path", "/d.srt", ""},
        {"device.unknown", "/e", ""},
    };
    types::ProjectState p;
    p.active_sequence_id = uuid(kSeq);
    ASSERT_TRUE(apply_timeline_snapshot(p, snapshot, bindings));
    EXPECT_EQ(p.active_sequence_id, std::nullopt);
    EXPECT_EQ(p.sequences.at(0).caption_documents.at(0).files.at(0).source_path, std::nullopt);
    EXPECT_TRUE(p.media_folders.empty());
}

ProjectAssetSnapshot stored_asset(const LegacyImportAssetLocation& location, nlohmann::json metadata) {
    return {types::project_model::AssetId(uuid(kAsset)), std::move(metadata), {location}};
}

nlohmann::json metadata_of(const char* file_name) {
    MediaItem i;
    i.file_name = file_name;
    return asset_metadata(i).value();
}

TEST(HydrateAssets, FindsMediaThatMovedWithTheProjectFolder) {
    types::testing::TempTree t;
    t.file("old/.tavik/project.tavik");
    t.file("old/media/a.mov", "frames");
    types::ProjectState p;
    p.project_info.file_path = (t / "old/.tavik/project.tavik").native();
    p.media_items.push_back(item(t / "old/media/a.mov", kAsset));
    p.media_items[0].clip_name = "Take 1";
    auto assets = assets_persistence(p);
    ASSERT_TRUE(assets) << assets.error().to_string();
    ASSERT_EQ((*assets)[0].locations[0].relative_path, "media/a.mov");

    fs::rename(t / "old", t / "new");
    std::vector<ProjectAssetSnapshot> stored{{types::project_model::AssetId((*assets)[0].asset_id),
                                              (*assets)[0].metadata, (*assets)[0].locations}};
    const auto items = hydrate_assets(stored, t / "new");
    ASSERT_TRUE(items) << items.error().to_string();
    ASSERT_EQ(items->size(), 1u);
    const MediaItem& back = (*items)[0];
    EXPECT_EQ(back.id, uuid(kAsset));
    EXPECT_EQ(back.file_path, (t / "new/media/a.mov").native());
    EXPECT_FALSE(back.is_offline);
    EXPECT_EQ(back.clip_name, "Take 1");
    EXPECT_EQ(back.proxy_path, std::nullopt);
    EXPECT_EQ(back.thumbnail_path, std::nullopt);
    EXPECT_TRUE(back.playability.has_value());
    const auto off_runtime = runtime::block_on(hydrate_assets_off_runtime(stored, t / "new"));
    ASSERT_TRUE(off_runtime);
    EXPECT_EQ((*off_runtime)[0].file_path, back.file_path);

    // Neither the relative nor the stored path exists: offline at the stored path.
    fs::remove(t / "new/media/a.mov");
    const auto gone = hydrate_assets(stored, t / "new");
    ASSERT_TRUE(gone);
    EXPECT_TRUE((*gone)[0].is_offline);
    EXPECT_EQ((*gone)[0].file_path, (t / "old/media/a.mov").native());
}

TEST(HydrateAssets, PointsMediaOfACopiedProjectAtTheCopy) {
    types::testing::TempTree t;
    t.file("orig/media/a.mov", "frames");
    t.file("copy/media/a.mov", "frames");
    t.file("thumbs/a.png");
    const utils::Uuid project = uuid("80000000-0000-4000-8000-000000000008");
    int reads = 0;
    HydrationPeers peers{
        .read_project_id =
            [&](const fs::path& folder) -> std::optional<utils::Uuid> {
                ++reads;
                if (folder == t / "orig" || folder == t / "copy") return project;
                return std::nullopt;
            },
        .thumbnail_path = [&](const fs::path&, const std::string& media) {
            return t / "thumbs" / (fs::path(media).stem().native() + ".png");
        },
    };
    // Stored with an absolute path only (no relative path), twice.
    const LegacyImportAssetLocation location{(t / "orig/media/a.mov").native(), "filesystem", "available",
                                             std::nullopt, std::nullopt, std::nullopt};
    std::vector<ProjectAssetSnapshot> stored{stored_asset(location, metadata_of("a.mov")),
                                             stored_asset(location, metadata_of("a.mov"))};
    const auto items = hydrate_assets(stored, t / "copy", peers);
    ASSERT_TRUE(items) << items.error().to_string();
    EXPECT_EQ((*items)[0].file_path, (t / "copy/media/a.mov").native());
    EXPECT_EQ((*items)[1].file_path, (t / "copy/media/a.mov").native());
    EXPECT_EQ((*items)[0].thumbnail_path, (t / "thumbs/a.png").native());
    // The root once, then orig/media and orig once each (cached for the second item).
    EXPECT_EQ(reads, 3);

    // Another project's folder: the stored path stays.
    HydrationPeers foreign = peers;
    foreign.read_project_id = [&](const fs::path& folder) -> std::optional<utils::Uuid> {
        if (folder == t / "copy") return project;
        if (folder == t / "orig") return uuid(kSeq);
        return std::nullopt;
    };
    EXPECT_EQ(hydrate_assets(stored, t / "copy", foreign).value()[0].file_path, location.locator);
}

TEST(HydrateAssets, ClipNameAndRefusals) {
    const LegacyImportAssetLocation fs_location{"/nowhere/a.mov", "filesystem", "missing", std::nullopt,
                                                std::nullopt, std::nullopt};
    auto without_clip = metadata_of("a.mov");
    without_clip.erase("clip_name");
    auto null_clip = metadata_of("a.mov");
    const auto items =
        hydrate_assets({stored_asset(fs_location, without_clip), stored_asset(fs_location, null_clip)}, "/p");
    ASSERT_TRUE(items) << items.error().to_string();
    EXPECT_EQ((*items)[0].clip_name, "a.mov");
    EXPECT_EQ((*items)[1].clip_name, std::nullopt);

    LegacyImportAssetLocation other = fs_location;
    other.kind = "cloud";
    const auto no_fs = hydrate_assets({stored_asset(fs_location, null_clip), stored_asset(other, null_clip)}, "/p");
    ASSERT_FALSE(no_fs);
    EXPECT_EQ(no_fs.error().to_string(), std::string("Project repository error: asset ") + kAsset +
                                             " has no filesystem location");
    const auto not_object = hydrate_assets({stored_asset(fs_location, nlohmann::json::array())}, "/p");
    ASSERT_FALSE(not_object);
    EXPECT_EQ(not_object.error().code(), "ProjectCorrupted");
    auto bad = null_clip;
    bad["tags"] = 3;
    const auto unreadable = hydrate_assets({stored_asset(fs_location, bad)}, "/p");
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().code(), "Serialization");
}

}  // namespace
}  // namespace tavik::commands::project
