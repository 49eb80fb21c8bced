// Whole timeline-language documents read into new projects.

#include "bridge/project_from_ast.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <fstream>
#include <sstream>

#include "from_ast_fixture.hpp"
#include "bridge/sidecar/app_meta.hpp"
#include "persistence/media/media_identity.hpp"
#include "types/clip/special.hpp"
#include "utils/log.hpp"

namespace tavik::bridge {
namespace {

namespace ast = taviklang::ast;
using testing::parse_text;
using types::Time;

types::ProjectState project(std::string_view text) {
    auto out = ast_to_project_unconformed(parse_text(text));
    EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().display());
    return out ? std::move(*out) : types::ProjectState{};
}

std::string refusal(std::string_view text) {
    auto out = ast_to_project_unconformed(parse_text(text));
    if (out) {
        ADD_FAILURE() << "converted:\n" << text;
        return {};
    }
    return out.error().display();
}

TEST(AstToProject, EmptyTree) {
    const auto p = ast_to_project_unconformed(ast::TavikFile{});
    ASSERT_TRUE(p);
    EXPECT_EQ(p->project_info.name, "Imported Project");
    EXPECT_FALSE(p->project_info.file_path);
    EXPECT_EQ(p->project_settings, types::ProjectSettings{});
    EXPECT_EQ(p->project_settings.default_sequence_width, 1920u);
    EXPECT_EQ(p->project_settings.default_fps, 29.97);
    EXPECT_TRUE(p->media_items.empty() && p->media_folders.empty() && p->sequences.empty());
    EXPECT_FALSE(p->active_sequence_id);
    EXPECT_GT(p->project_info.created_at.time_since_epoch().count(), 0);
}

TEST(AstToProject, MainFirstThenSequenceBlocks) {
    const types::ProjectState p = project(R"(
        project { fps: 25 width: 1280 height: 720 }
        sequence A { fps: 24 track V1 { } }
        track V1 { }
        track A1 { }
        sequence B { width: 640 })");
    ASSERT_EQ(p.sequences.size(), 3u);
    EXPECT_EQ(p.sequences[0].name, "Main");
    EXPECT_EQ(p.sequences[1].name, "A");
    EXPECT_EQ(p.sequences[2].name, "B");
    EXPECT_EQ(p.active_sequence_id, p.sequences[0].id);
    EXPECT_EQ(p.sequences[0].tracks.size(), 2u);
    EXPECT_EQ(p.sequences[0].fps, 25);
    EXPECT_EQ(p.sequences[1].fps, 24);
    EXPECT_EQ(p.sequences[1].width, 1280u);
    EXPECT_EQ(p.sequences[2].width, 640u);
    EXPECT_EQ(p.sequences[2].height, 720u);
    EXPECT_EQ(p.sequences[2].fps, 25);
    for (const types::Sequence& s : p.sequences) {
        EXPECT_EQ(s.sample_rate, 48000u);
        EXPECT_EQ(s.pixel_aspect_ratio, 1.0f);
        EXPECT_EQ(s.field_order, types::FieldOrder::Progressive);
        EXPECT_FALSE(s.audio_time_units);
        EXPECT_EQ(s.master_volume, 1.0);
        EXPECT_EQ(s.version, 0u);
        EXPECT_EQ(s.color, types::SequenceColorSettings{});
        EXPECT_TRUE(s.markers.empty() && s.caption_documents.empty());
        EXPECT_FALSE(s.active_caption_document_id);
        EXPECT_EQ(s.id.version(), 4);
    }
    EXPECT_EQ(p.project_settings.default_fps, 25);

    const types::ProjectState bare = project("sequence S { }");
    EXPECT_EQ(bare.sequences.at(0).fps, 29.97);
    EXPECT_EQ(bare.sequences.at(0).width, 1920u);
    EXPECT_EQ(bare.sequences.at(0).height, 1080u);
}

// Top-level caption blocks belong to the first sequence, the first block
// active; alone they make a "Main" without tracks to hold them.
TEST(AstToProject, CaptionBlocksGoToTheFirstSequence) {
    const types::ProjectState p = project(R"(
        sequence A { track V1 { } }
        caption "English" { [1s -> 2s] "Hello" }
        caption "Deutsch" { [1s -> 2s] "Hallo" })");
    ASSERT_EQ(p.sequences.size(), 1u);
    const types::Sequence& a = p.sequences[0];
    ASSERT_EQ(a.caption_documents.size(), 2u);
    EXPECT_EQ(a.caption_documents[0].files.at(0).layers.at(0).cues.at(0).text, "Hello");
    EXPECT_EQ(a.caption_documents[1].files.at(0).layers.at(0).cues.at(0).text, "Hallo");
    EXPECT_EQ(a.active_caption_document_id, a.caption_documents[0].id);

    const types::ProjectState only = project(R"(caption "English" { [1s -> 2s] "Hello" })");
    ASSERT_EQ(only.sequences.size(), 1u);
    EXPECT_EQ(only.sequences[0].name, "Main");
    EXPECT_TRUE(only.sequences[0].tracks.empty());
    ASSERT_EQ(only.sequences[0].caption_documents.size(), 1u);
    EXPECT_EQ(only.sequences[0].active_caption_document_id, only.sequences[0].caption_documents[0].id);
    EXPECT_EQ(only.active_sequence_id, only.sequences[0].id);
}

TEST(AstToProject, SequenceIdsAndNestedReferences) {
    const types::ProjectState p = project(R"(
        track V1 { clip @Later { in: 1s out: 3s } clip @"00000000-0000-4000-8000-00000000000b" { } }
        sequence Later { id: "00000000-0000-4000-8000-00000000000a" }
        sequence Other { id: "0000000000004000800000000000000b" })");
    const auto& clips = p.sequences.at(0).tracks.at(0).clips;
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0].get_if<types::clip::NestedClip>()->sequence_ref.to_string(),
              "00000000-0000-4000-8000-00000000000a");
    EXPECT_EQ(clips[1].get_if<types::clip::NestedClip>()->sequence_ref.to_string(),
              "00000000-0000-4000-8000-00000000000b");

    EXPECT_EQ(refusal("sequence S { id: \"s-1\" }"), "Invalid UUID: s-1");
    EXPECT_EQ(refusal("track V { clip @Dup { } } sequence Dup { } sequence Dup { }"),
              "Ambiguous sequence reference: Dup");
    // The same id twice is the same sequence, not an ambiguity.
    const types::ProjectState same = project(R"(track V { clip @Dup { } }
        sequence Dup { id: "00000000-0000-4000-8000-00000000000a" }
        sequence Dup { id: "00000000-0000-4000-8000-00000000000a" })");
    EXPECT_NE(same.sequences.at(0).tracks.at(0).clips.at(0).get_if<types::clip::NestedClip>(), nullptr);
    // An asset of the same name wins over a sequence.
    const types::ProjectState asset_wins = project(R"(asset Dup { file: "x.mov" }
        track V { clip @Dup { } } sequence Dup { })");
    EXPECT_NE(asset_wins.sequences.at(0).tracks.at(0).clips.at(0).get_if<types::clip::Clip>(), nullptr);
}

TEST(AstToProject, MediaItemsFromAssets) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "project_from_ast_media";
    std::filesystem::create_directories(dir);
    const std::string existing = (dir / "clip one.mov").string();
    std::ofstream(existing) << "x";

    const types::ProjectState p = project(R"(
        asset intro { file: ")" + existing + R"(" duration: 12.5s width: 1920 height: 1080 fps: 23.976
                      description: "first shot" tags: ["a", "b"] }
        asset music { type: audio file: "/nowhere/music.wav" }
        asset stereo { type: video channels: 2 file: "media/" }
        asset still { type: image }
        asset grade { type: lut file: "grade.cube" }
        asset title_font { type: font file: "f.ttf" })");
    ASSERT_EQ(p.media_items.size(), 4u);
    const types::MediaItem& intro = p.media_items[0];
    EXPECT_EQ(intro.id, commands::project::stable_media_id(existing));
    EXPECT_EQ(intro.file_path, existing);
    EXPECT_EQ(intro.file_name, "clip one.mov");
    EXPECT_FALSE(intro.is_offline);
    EXPECT_EQ(intro.media_info.duration, 12.5);
    EXPECT_EQ(intro.media_info.width, 1920u);
    EXPECT_EQ(intro.media_info.fps, 23.976);
    EXPECT_FALSE(intro.media_info.has_audio);
    EXPECT_EQ(intro.media_info.pixel_aspect_ratio, 1.0);
    EXPECT_EQ(intro.description, "first shot");
    EXPECT_EQ(intro.tags, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(intro.playability, types::Playability::DirectPlay);
    EXPECT_FALSE(intro.clip_name || intro.thumbnail_path || intro.proxy_path || intro.folder_id);

    const types::MediaItem& music = p.media_items[1];
    EXPECT_TRUE(music.is_offline);
    EXPECT_TRUE(music.media_info.has_audio);
    EXPECT_EQ(music.media_info.channels, 0u);
    EXPECT_EQ(music.file_name, "music.wav");

    const types::MediaItem& stereo = p.media_items[2];
    EXPECT_TRUE(stereo.media_info.has_audio);
    EXPECT_EQ(stereo.media_info.channels, 2u);
    EXPECT_EQ(stereo.file_name, "media");

    const types::MediaItem& still = p.media_items[3];
    EXPECT_EQ(still.file_name, "still");  // no file: the asset's name
    EXPECT_TRUE(still.is_offline);
    EXPECT_EQ(still.id.version(), 4);

    EXPECT_EQ(refusal("asset grade { type: lut } track V { clip @grade { } }"), "Unknown asset reference: grade");
}

TEST(AstToProject, MediaIdRules) {
    const types::ProjectState p = project(R"(
        asset m0f8fad5bd9cb469fa16570867728950e { file: "/a.mov" description: "kept" }
        asset described { file: "/b.mov" description: "{12345678-1234-4234-8234-123456789ABC}" }
        asset both { id: "urn:uuid:99999999-9999-4999-8999-999999999999" description: "12345678123442348234123456789abc" }
        asset bad_id { id: "nope" file: "/c.mov" })");
    ASSERT_EQ(p.media_items.size(), 4u);
    EXPECT_EQ(p.media_items[0].id.to_string(), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(p.media_items[0].description, "kept");
    EXPECT_EQ(p.media_items[1].id.to_string(), "12345678-1234-4234-8234-123456789abc");
    EXPECT_FALSE(p.media_items[1].description);
    EXPECT_EQ(p.media_items[2].id.to_string(), "99999999-9999-4999-8999-999999999999");
    EXPECT_FALSE(p.media_items[2].description);
    EXPECT_EQ(p.media_items[3].id, commands::project::stable_media_id("/c.mov"));
}

TEST(AstToProject, AssetNamesCompareInNfc) {
    // Clips find an asset whatever the composition of its name.
    const types::ProjectState p = project("asset \"Caf\u00e9\" { file: \"/x.mov\" }\n"
                                          "track V { clip @\"Cafe\u0301\" { } }");
    EXPECT_EQ(p.sequences.at(0).tracks.at(0).clips.at(0).get_if<types::clip::Clip>()->media_ref,
              p.media_items.at(0).id);
    EXPECT_EQ(refusal("asset \"Caf\u00e9\" { file: \"/x.mov\" }\n"
                      "asset \"Cafe\u0301\" { file: \"/y.mov\" }"),
              "Canonical identifier collision: Caf\u00e9");
    // The same name for the same id is one asset.
    const types::ProjectState same = project(R"(asset a { id: "0f8fad5b-d9cb-469f-a165-70867728950e" }
        asset a { id: "0f8fad5b-d9cb-469f-a165-70867728950e" })");
    EXPECT_EQ(same.media_items.size(), 1u);
}

TEST(AstToProject, DuplicateMediaIds) {
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "project_from_ast_dup";
    std::filesystem::create_directories(dir);
    const std::string present = (dir / "present.mov").string();
    std::ofstream(present) << "x";
    const std::string id = R"(id: "0f8fad5b-d9cb-469f-a165-70867728950e")";

    struct Case {
        std::string first;
        std::string second;
        std::string kept;
    };
    const Case cases[] = {
        {"/missing/one.mov", present, present},
        {"/missing/one.mov", "relative/two.mov", "relative/two.mov"},
        {"/missing/one.mov", "/missing/two.mov", "/missing/one.mov"},
        {present, "/missing/two.mov", present},
    };
    for (const Case& c : cases) {
        log::Capture capture;
        const types::ProjectState p = project("asset x { " + id + " file: \"" + c.first + "\" }\n" +
                                              "asset other { file: \"/o.mov\" }\n" + "asset y { " + id +
                                              " file: \"" + c.second + "\" }");
        ASSERT_EQ(p.media_items.size(), 2u) << c.second;
        EXPECT_EQ(p.media_items[0].file_path, c.kept) << c.second;
        const auto warnings = capture.with_message("duplicate asset definition for one media id; deduplicating");
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].level, log::Level::warn);
        EXPECT_EQ(warnings[0].field("media_id"), "0f8fad5b-d9cb-469f-a165-70867728950e");
        EXPECT_EQ(warnings[0].field("kept"), c.kept);
        EXPECT_EQ(warnings[0].field("dropped"), c.kept == c.first ? c.second : c.first);
    }
}

TEST(AstToProject, AbsorbedColorEffectsMigrate) {
    types::ProjectState p = project(R"(asset a { file: "/a.mov" } track V { clip @a { sharpen { } } })");
    auto& clip = *p.sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>();
    ASSERT_EQ(clip.effects.size(), 1u);
    types::VideoEffect crop;
    crop.params = types::effect_kind::Crop{10, 20, 30, 40};
    types::VideoEffect overflow;
    overflow.params = types::effect_kind::Crop{70, 60, 50, 50};
    clip.effects.insert(clip.effects.begin(), crop);
    clip.effects.push_back(overflow);
    migrate_absorbed_color_effects(p);
    ASSERT_EQ(clip.effects.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<types::effect_kind::Sharpen>(clip.effects[0].params));
    using D = types::DimensionValue;
    // The later crop replaces the earlier one.
    EXPECT_EQ(clip.spatial.crop, (types::AnimatableValue<types::CropRect>{types::Static<types::CropRect>{
                                     {D::percent(70), D::percent(60), D::percent(0), D::percent(0)}}}));
    clip.effects = {crop};
    clip.spatial.crop = types::Static<types::CropRect>{};
    migrate_absorbed_color_effects(p);
    EXPECT_EQ(clip.spatial.crop, (types::AnimatableValue<types::CropRect>{types::Static<types::CropRect>{
                                     {D::percent(10), D::percent(20), D::percent(60), D::percent(40)}}}));
}

std::vector<std::pair<Time, Time>> conformed(double fps, const std::vector<std::pair<Time, Time>>& spans) {
    types::ProjectState p;
    types::Sequence s = main_sequence(types::ProjectSettings{}, {types::Track{}});
    s.fps = fps;
    for (const auto& [in, out] : spans) {
        types::clip::ColorMatteClip clip;
        clip.timeline_in = in;
        clip.timeline_out = out;
        s.tracks[0].clips.emplace_back(clip);
    }
    p.sequences.push_back(std::move(s));
    finish_ast_import(p, nullptr);
    std::vector<std::pair<Time, Time>> out;
    for (const auto& clip : p.sequences[0].tracks[0].clips) out.emplace_back(clip.timeline_in(), clip.timeline_out());
    return out;
}

TEST(FinishAstImport, ConformsToTheFrameGrid) {
    using Spans = std::vector<std::pair<Time, Time>>;
    EXPECT_EQ(conformed(25, {{Time{0, 1}, Time{101, 100}}, {Time{101, 100}, Time{2, 1}}}),
              (Spans{{Time{0, 1}, Time{1, 1}}, {Time{1, 1}, Time{2, 1}}}));
    EXPECT_EQ(conformed(25, {{Time{0, 1}, Time{1, 100}}}), (Spans{{Time{0, 1}, Time{1, 25}}}));
    EXPECT_EQ(conformed(29.97, {{Time{1, 1}, Time{2, 1}}}).at(0).first, (Time{1000, 999}));
    EXPECT_EQ(conformed(23.976, {{Time{1, 1}, Time{2, 1}}}).at(0).first, (Time{1000, 999}));
    // An overlap in the list starts at the previous clip's end.
    EXPECT_EQ(conformed(25, {{Time{0, 1}, Time{2, 1}}, {Time{1, 1}, Time{3, 1}}}),
              (Spans{{Time{0, 1}, Time{2, 1}}, {Time{2, 1}, Time{3, 1}}}));
    // A rate no grid can be made of leaves the times alone.
    for (const double fps : {0.0, -25.0, std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_EQ(conformed(fps, {{Time{1, 3}, Time{1, 7}}}), (Spans{{Time{1, 3}, Time{1, 7}}}));
    }
    // Times at the end of the range stay in range.
    const auto far = conformed(30000.0 / 1001, {{Time{INT64_MAX - 5, 1}, Time{INT64_MAX, 1}}});
    ASSERT_EQ(far.size(), 1u);
}

TEST(FinishAstImport, MergesTheSidecarBeforeConforming) {
    types::ProjectState p = project(R"(track V1 { clip { id: "0f8fad5b-d9cb-469f-a165-70867728950e" background: "#000" out: 1s } })");
    sidecar::AppMeta meta;
    meta.name = "Film";
    const std::string seq = p.sequences.at(0).id.to_string();
    meta.sequence_names[seq] = "Edit";
    finish_ast_import(p, &meta);
    EXPECT_EQ(p.project_info.name, "Film");
    EXPECT_EQ(p.sequences.at(0).name, "Edit");

    // Without a sidecar nothing of it comes back.
    types::ProjectState bare = project("track V1 { }");
    finish_ast_import(bare, nullptr);
    EXPECT_EQ(bare.project_info.name, "Imported Project");
    EXPECT_EQ(bare.sequences.at(0).name, "Main");
}

TEST(AstToProject, ZeroDenominatorTimesAreRefused) {
    ast::TavikFile file;
    ast::AssetBlock asset;
    asset.name = "a";
    asset.duration = ast::Duration{ast::Time{1, 0}, {}, {}};
    file.assets.push_back(asset);
    auto out = ast_to_project_unconformed(file);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "Parse error: time 1/0 has a zero denominator");

    file = parse_text("asset a { file: \"/a.mov\" } sequence S { track V { text { } clip @a { } } }");
    std::get<ast::ClipNode>(file.sequences[0].tracks[0].items[1].item).timeline_in =
        ast::Duration{ast::Time{-4, 0}, {}, {}};
    out = ast_to_project_unconformed(file);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().display(), "Parse error: time -4/0 has a zero denominator");
}

// Every document of the reader's golden tests converts without a crash or a
// sanitizer report, and the conversion is either a project or an error.
TEST(AstToProject, GoldenDocumentsConvert) {
    const std::filesystem::path golden = std::filesystem::path(TAVIK_TEST_DATA_DIR) / ".." / "taviklang" / "golden";
    std::size_t converted = 0;
    for (const auto& entry : std::filesystem::directory_iterator(golden)) {
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        std::size_t at = 0;
        while ((at = all.find("=== ", at)) != std::string::npos) {
            const std::size_t body = all.find('\n', at);
            const std::size_t end = all.find("\n---", body);
            if (body == std::string::npos || end == std::string::npos) break;
            const std::string input = all.substr(body + 1, end - body);
            at = end;
            auto file = taviklang::parser::parse(input);
            if (!file) continue;
            auto project = ast_to_project_unconformed(*file);
            if (!project) {
                EXPECT_FALSE(project.error().display().empty());
                continue;
            }
            finish_ast_import(*project, nullptr);
            ++converted;
        }
    }
    EXPECT_GT(converted, 20u);
}

}  // namespace
}  // namespace tavik::bridge
