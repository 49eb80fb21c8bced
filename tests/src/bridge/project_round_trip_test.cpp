// Projects through the timeline language and back: model → tree → text →
// tree → model, with and without the sidecar.

#include <gtest/gtest.h>

#include "model_fixtures.hpp"
#include "text_round_trip.hpp"
#include "bridge/project_from_ast.hpp"
#include "bridge/project_to_ast.hpp"
#include "bridge/sidecar/extract.hpp"
#include "types/clip/text_clip.hpp"

namespace tavik::bridge {
namespace {

using namespace fixtures;

types::ProjectState sample_project() {
    types::ProjectState p;
    p.project_info.name = "Round trip";
    p.media_items.push_back(media(1, "a.mov"));
    p.media_items.push_back(media(2, "b.mov"));
    clip::Clip first = media_clip(10, p.media_items[0], Time{0, 1}, Time{2, 1});
    clip::Clip second = media_clip(11, p.media_items[1], Time{2, 1}, Time{7, 2});
    second.source_in = Time{1, 1};
    second.source_out = Time{5, 2};
    second.effects.push_back(types::VideoEffect{utils::Uuid::v4(), true, types::effect_kind::Sharpen{30}, {}, {}});
    types::Track video = track(20, "V1", {first, second});
    types::Track text = track(21, "V2", {text_clip(12, "Hello", Time{1, 1}, Time{3, 1})});
    types::Track audio = track(22, "A1");
    audio.track_type = types::TrackType::Audio;
    p.sequences.push_back(sequence(30, "Main", 25, {video, text, audio}));
    p.sequences.push_back(sequence(31, "Other", 24, {track(23, "V1")}));
    for (auto& s : p.sequences) s.sample_rate = 48000;
    for (auto& s : p.sequences) {
        for (auto& t : s.tracks) {
            for (auto& c : t.clips) c.visit([&](auto& r) { r.track_id = t.id; });
        }
    }
    p.active_sequence_id = p.sequences[0].id;
    return p;
}

std::string export_text(const types::ProjectState& project) {
    auto file = project_to_ast_for_legacy_save(project);
    EXPECT_TRUE(file) << (file ? "" : file.error().display());
    return file ? taviklang::printer::print(*file) : std::string();
}

TEST(ProjectRoundTrip, StructureSurvivesWithoutTheSidecar) {
    const types::ProjectState original = sample_project();
    const types::ProjectState back = import_text(export_text(original), nullptr);
    ASSERT_EQ(back.sequences.size(), 2u);
    EXPECT_EQ(back.sequences[0].name, "Main");
    EXPECT_EQ(back.sequences[1].name, "Other");
    EXPECT_EQ(back.sequences[1].id, original.sequences[1].id);
    EXPECT_EQ(back.sequences[1].fps, 24);
    ASSERT_EQ(back.media_items.size(), 2u);
    EXPECT_EQ(back.media_items[0].id, original.media_items[0].id);
    EXPECT_EQ(back.media_items[1].file_path, original.media_items[1].file_path);
    const auto& tracks = back.sequences[0].tracks;
    ASSERT_EQ(tracks.size(), 3u);
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        EXPECT_EQ(tracks[i].id, original.sequences[0].tracks[i].id);
        EXPECT_EQ(tracks[i].name, original.sequences[0].tracks[i].name);
        EXPECT_EQ(tracks[i].track_type, original.sequences[0].tracks[i].track_type);
        EXPECT_EQ(tracks[i].height, 60);
    }
    ASSERT_EQ(tracks[0].clips.size(), 2u);
    const auto* second = tracks[0].clips[1].get_if<clip::Clip>();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->id, uid(11));
    EXPECT_EQ(second->media_ref, uid(2));
    EXPECT_EQ(second->timeline_in, (Time{2, 1}));
    // 3.5 s falls between frames at 25 fps: the import conforms it to frame 88.
    EXPECT_EQ(second->timeline_out, (Time{88, 25}));
    EXPECT_EQ(second->source_in, (Time{1, 1}));
    EXPECT_EQ(second->source_out, (Time{5, 2}));
    ASSERT_EQ(second->effects.size(), 1u);
    EXPECT_EQ(second->effects[0].params, types::VideoEffectParams(types::effect_kind::Sharpen{30}));
    const auto* title = tracks[1].clips.at(0).get_if<clip::TextClip>();
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->content, "Hello");
    EXPECT_EQ(title->id, uid(12));
    // What only the sidecar carries takes its default.
    EXPECT_EQ(back.project_info.name, "Imported Project");
}

TEST(ProjectRoundTrip, SidecarRestoresWhatTheTextCannotCarry) {
    types::ProjectState original = sample_project();
    original.sequences[0].tracks[0].color = "#ff0000";
    original.sequences[0].tracks[0].height = 90;
    const sidecar::AppMeta meta = sidecar::extract_app_meta(original, std::nullopt);
    const types::ProjectState back = import_text(export_text(original), &meta);
    EXPECT_EQ(back.project_info.name, "Round trip");
    ASSERT_EQ(back.sequences.size(), 2u);
    // The main sequence's id is not in the text; the sidecar gives it back.
    EXPECT_EQ(back.sequences[0].id, original.sequences[0].id);
    EXPECT_EQ(back.active_sequence_id, original.active_sequence_id);
    EXPECT_EQ(back.sequences[0].tracks[0].color, "#ff0000");
    EXPECT_EQ(back.sequences[0].tracks[0].height, 90);
}

TEST(ProjectRoundTrip, ExportImportReachesAFixedText) {
    const std::string first = export_text(sample_project());
    const std::string second = export_text(import_text(first, nullptr));
    const std::string third = export_text(import_text(second, nullptr));
    EXPECT_EQ(second, third);
    EXPECT_FALSE(second.empty());
}

}  // namespace
}  // namespace tavik::bridge
