// The flat render-segment compiler as a whole: layers per track, nested
// sequences flattened into their track, hidden tracks, solo, captions and
// the duration. Resolved timelines are compared as short text dumps kept in
// tests/data/flat_compiler/ (TAVIK_UPDATE_GOLDEN=1 rewrites them).

#include "mlt_engine/flat_compiler/compiler.hpp"

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "mlt_engine/flat_compiler/compiler_flatten.hpp"
#include "types/caption/document.hpp"
#include "support/golden_contract.hpp"
#include "src/mlt_engine/compiler/compile_fixtures.hpp"

namespace tavik::state::compiler {
namespace {

namespace fx = mlt_engine::compiler::fixtures;
namespace rt = taviklang::resolve::timeline;
using types::Time;

std::string t(const taviklang::ast::Time& time) {
    return std::to_string(time.num) + (time.den == 1 ? "" : "/" + std::to_string(time.den));
}

// One line per layer and per entry: what the mix-down and a reader of the
// layout look at.
std::string dump(const rt::Timeline& timeline) {
    std::ostringstream out;
    out << "duration " << t(timeline.duration) << "\n";
    for (const auto& group : timeline.groups) {
        out << "group " << group.name << "\n";
        for (const auto& layer : group.layers) {
            out << " layer " << layer.name << (layer.is_adjustment ? " adjustment" : "") << "\n";
            for (const auto& s : layer.segments) {
                out << "  segment " << (s.path.empty() ? "-" : s.path) << " " << t(s.timeline_in) << ".."
                    << t(s.timeline_out) << " src " << t(s.source_in) << ".." << t(s.source_out);
                if (s.audio.volume && s.audio.volume->static_value()) out << " vol " << *s.audio.volume->static_value();
                if (s.audio.mute) out << " muted";
                if (s.crossfade_in) out << " xfade " << t(s.crossfade_in->duration.time);
                out << "\n";
            }
            for (const auto& x : layer.transitions) {
                out << "  transition " << x.from_segment << "->" << x.to_segment << " " << t(x.start) << ".." << t(x.end)
                    << "\n";
            }
            for (const auto& x : layer.texts) out << "  text " << x.content << " " << t(*x.timeline_in) << "\n";
        }
    }
    return out.str();
}

::testing::AssertionResult matches_golden(const std::string& name, const rt::Timeline& timeline) {
    return test::matches_golden_file(std::filesystem::path(TAVIK_TEST_DATA_DIR) / "flat_compiler" / (name + ".txt"),
                                     dump(timeline));
}

types::MediaItem media_item(int n, std::string path, double duration = 100) {
    types::MediaItem m;
    m.id = fx::id(n);
    m.file_path = std::move(path);
    m.file_name = m.file_path;
    m.media_info.width = 1920;
    m.media_info.height = 1080;
    m.media_info.fps = 30;
    m.media_info.duration = duration;
    m.media_info.has_audio = true;
    return m;
}

types::clip::Clip media_clip(int n, int media, Time in, Time out, Time src_in = {0, 1}, double speed = 1) {
    types::clip::Clip c;
    c.id = fx::id(n);
    c.media_ref = fx::id(media);
    c.timeline_in = in;
    c.timeline_out = out;
    c.source_in = src_in;
    c.source_out = src_in + (out - in);
    c.speed = types::Static<double>{speed};
    c.opacity = types::Static<double>{1};
    c.audio_volume = types::Static<double>{1};
    return c;
}

TEST(FlatCompiler, EmptySequenceHasOneLayerPerShownTrack) {
    auto s = fx::sequence();
    s.tracks.push_back(fx::track(types::TrackType::Video, 1));
    auto hidden = fx::track(types::TrackType::Video, 2);
    hidden.is_visible = false;
    hidden.clips.push_back(fx::adjustment(50, {0, 1}, {5, 1}));
    s.tracks.push_back(hidden);
    auto hidden_audio = fx::track(types::TrackType::Audio, 3);
    hidden_audio.is_visible = false;
    s.tracks.push_back(hidden_audio);
    const auto timeline = compile_to_timeline(s, {}, {});
    EXPECT_TRUE(matches_golden("empty_sequence", timeline));
    EXPECT_EQ(timeline.project.pixel_format, "yuv420p");
    EXPECT_EQ(timeline.project.width, 1920u);
    EXPECT_TRUE(timeline.markers.empty());
}

TEST(FlatCompiler, ClipsMattesTextsAndAdjustments) {
    auto s = fx::sequence();
    auto video = fx::track(types::TrackType::Video, 1);
    auto a = media_clip(10, 900, {0, 1}, {10, 1});
    types::Transition dissolve;
    dissolve.duration = {1, 1};
    a.transition_out = dissolve;
    video.clips.push_back(a);
    video.clips.push_back(fx::matte(11, {20, 1}, {22, 1}));
    video.clips.push_back(media_clip(12, 900, {10, 1}, {12, 1}));
    auto disabled = media_clip(13, 900, {30, 1}, {40, 1});
    disabled.is_enabled = false;
    video.clips.push_back(disabled);
    video.clips.push_back(media_clip(14, 999, {0, 1}, {50, 1}));  // unknown media
    types::clip::TextClip title;
    title.content = "Title";
    title.timeline_in = {2, 1};
    title.timeline_out = {25, 1};
    title.position = types::Static<types::Position>{};
    title.opacity = types::Static<double>{1};
    title.rotation = types::Static<double>{0};
    title.scale = types::Static<types::Scale>{};
    video.clips.push_back(title);
    video.clips.push_back(fx::adjustment(15, {0, 1}, {26, 1}));
    s.tracks.push_back(video);
    const std::vector<types::MediaItem> media = {media_item(900, "/m/a.mp4")};
    EXPECT_TRUE(matches_golden("clips_mattes_texts_adjustments", compile_to_timeline(s, {}, media)));
}

TEST(FlatCompiler, NestedSequencesFlattenIntoTheirTrack) {
    auto inner = fx::sequence(2);
    auto inner_track = fx::track(types::TrackType::Audio, 20);
    inner_track.clips.push_back(media_clip(30, 900, {2, 1}, {5, 1}));
    inner.tracks.push_back(inner_track);
    auto outer = fx::sequence(1);
    auto track = fx::track(types::TrackType::Audio, 10);
    track.clips.push_back(fx::nested(40, inner.id, {10, 1}, {20, 1}));
    track.clips.push_back(fx::nested(41, inner.id, {30, 1}, {33, 1}));  // cuts the clip at 33
    outer.tracks.push_back(track);
    const std::vector<types::Sequence> sequences = {outer, inner};
    const std::vector<types::MediaItem> media = {media_item(900, "/m/a.wav")};
    EXPECT_TRUE(matches_golden("nested_sequences", compile_to_timeline(outer, sequences, media)));
}

TEST(FlatCompiler, RemapTrimsSourcesBySpeed) {
    auto c = media_clip(1, 900, {2, 1}, {5, 1}, {1, 1}, 2);
    c.source_out = {7, 1};
    c.audio_source_in = Time{1, 1};
    c.audio_source_out = Time{7, 1};
    auto moved = compiler_flatten::remap_media_clip(c, {{10, 1}, {13, 1}});
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->timeline_in, (Time{12, 1}));
    EXPECT_EQ(moved->timeline_out, (Time{13, 1}));
    EXPECT_EQ(moved->source_out, (Time{3, 1})) << "2 s cut × speed 2";
    EXPECT_EQ(*moved->audio_source_out, (Time{3, 1}));
    auto early = compiler_flatten::remap_media_clip(c, {{-4, 1}, {10, 1}});  // window starts inside the clip
    ASSERT_TRUE(early);
    EXPECT_EQ(early->timeline_in, (Time{-2, 1}));
    EXPECT_FALSE(compiler_flatten::remap_media_clip(c, {{10, 1}, {12, 1}}));
}

TEST(FlatCompiler, NestingCycleIsCutOneLevelDown) {
    auto a = fx::sequence(1);
    auto b = fx::sequence(2);
    auto ta = fx::track(types::TrackType::Audio, 10);
    ta.clips.push_back(media_clip(11, 900, {0, 1}, {1, 1}));
    ta.clips.push_back(fx::nested(12, b.id, {0, 1}, {100, 1}));
    a.tracks.push_back(ta);
    auto tb = fx::track(types::TrackType::Audio, 20);
    tb.clips.push_back(media_clip(21, 901, {1, 1}, {2, 1}));
    tb.clips.push_back(fx::nested(22, a.id, {0, 1}, {100, 1}));
    b.tracks.push_back(tb);
    const std::vector<types::Sequence> sequences = {a, b};
    const std::vector<types::MediaItem> media = {media_item(900, "/m/a.wav"), media_item(901, "/m/b.wav")};
    // A's own clip, then B's, then A's once more inside B; B inside that is the cycle.
    EXPECT_TRUE(matches_golden("nesting_cycle", compile_to_timeline(a, sequences, media)));
    std::set<utils::Uuid> visited;
    std::vector<compiler_flatten::FlatClip> out;
    compiler_flatten::flatten_into(fx::id(77), {{0, 1}, {1, 1}}, sequences, visited, out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(visited.empty()) << "an unknown sequence leaves the set as it was";
}

TEST(FlatCompiler, SoloAndMuteSilenceTracks) {
    auto s = fx::sequence();
    s.master_volume = 0.5;
    auto solo = fx::track(types::TrackType::Audio, 1);
    solo.is_solo = true;
    solo.clips.push_back(media_clip(10, 900, {0, 1}, {1, 1}));
    auto other = fx::track(types::TrackType::Audio, 2);
    other.clips.push_back(media_clip(11, 900, {0, 1}, {1, 1}));
    auto video = fx::track(types::TrackType::Video, 3);
    video.clips.push_back(media_clip(12, 900, {0, 1}, {1, 1}));
    auto muted = fx::track(types::TrackType::Audio, 4);
    muted.is_muted = true;
    muted.is_solo = true;  // muted wins over its own solo
    muted.clips.push_back(media_clip(13, 900, {0, 1}, {1, 1}));
    s.tracks = {solo, other, video, muted};
    const std::vector<types::MediaItem> media = {media_item(900, "/m/a.mp4")};
    EXPECT_TRUE(matches_golden("solo_and_mute", compile_to_timeline(s, {}, media)));
}

TEST(FlatCompiler, CaptionsAndCrossfades) {
    auto s = fx::sequence();
    auto audio = fx::track(types::TrackType::Audio, 1);
    auto first = media_clip(10, 900, {0, 1}, {4, 1});
    first.audio_crossfade_out = types::AudioCrossfade{{1, 2}, types::CrossfadeCurve::EqualGain};
    audio.clips.push_back(first);
    audio.clips.push_back(media_clip(11, 900, {4, 1}, {6, 1}, {8, 1}));
    auto third = media_clip(12, 900, {6, 1}, {9, 1});
    third.audio_crossfade_in = types::AudioCrossfade{{1, 4}, types::CrossfadeCurve::EqualPower};
    audio.clips.push_back(third);
    auto video = fx::track(types::TrackType::Video, 2);
    types::clip::CaptionClip caption;
    caption.id = fx::id(20);
    caption.content = "On the track";
    caption.timeline_in = {1, 1};
    caption.timeline_out = {3, 1};
    video.clips.push_back(caption);
    s.tracks = {audio, video};
    auto document = types::caption::CaptionDocument::create("English");
    auto& layer = document.files[0].layers[0];
    layer.cues.push_back(types::caption::CaptionCue::create(Time{1, 2}, Time{2, 1}, "First cue"));
    layer.cues.push_back(types::caption::CaptionCue::create(Time{9, 1}, Time{21, 2}, "Last cue"));
    s.active_caption_document_id = document.id;
    s.caption_documents.push_back(std::move(document));
    const std::vector<types::MediaItem> media = {media_item(900, "/m/a.wav")};
    EXPECT_TRUE(matches_golden("captions_and_crossfades", compile_to_timeline(s, {}, media)));
}

}  // namespace
}  // namespace tavik::state::compiler
