// The flat compiler against the render contract of the same sequence: the
// speech-to-text mix-down decides from the flat timeline what is heard and
// renders the contract, so both must agree on every audible stretch: its file,
// where it sits, which stretch of the source it plays and how loud.
//
// Only audio tracks are compared. Video tracks carry no sound in the render
// contract (a picture's sound plays from its linked clip on an audio track),
// while the flat compiler leaves the segments of video tracks unmuted.

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "mlt_engine/compiler/timeline_entrypoints.hpp"
#include "mlt_engine/flat_compiler/compiler.hpp"
#include "src/mlt_engine/compiler/compile_fixtures.hpp"

namespace tavik::state::compiler {
namespace {

namespace fx = mlt_engine::compiler::fixtures;
namespace rt = taviklang::resolve::timeline;
namespace tl = mlt::timeline;
using types::Time;

constexpr double kFps = 30.0;
// Clip-local fractions at which the gains are compared.
constexpr std::array<double, 5> kSamples = {0.0, 0.2, 0.5, 0.8, 0.999};

// One audible stretch: file, timeline and source seconds, and its gain at
// the sample points.
struct Heard {
    std::string path;
    double timeline_in = 0;
    double timeline_out = 0;
    double source_in = 0;
    double source_out = 0;
    std::array<double, kSamples.size()> gains{};
};

std::string describe(const std::vector<Heard>& heard) {
    std::ostringstream out;
    for (const auto& p : heard) {
        out << p.path << " " << p.timeline_in << ".." << p.timeline_out << " src " << p.source_in << ".."
            << p.source_out << " gain";
        for (double g : p.gains) out << " " << g;
        out << "\n";
    }
    return out.str();
}

// A contract curve at a clip-local frame: points hold or ramp to the next.
double curve_at(const tl::AutomationCurve& curve, double frame) {
    const auto& pts = curve.points;
    if (pts.empty()) return 1.0;
    if (frame <= pts.front().frame) return pts.front().value;
    for (std::size_t i = 1; i < pts.size(); ++i) {
        if (frame > pts[i].frame) continue;
        const auto& a = pts[i - 1];
        if (a.interpolation == 0) return a.value;
        const double f = (frame - a.frame) / static_cast<double>(pts[i].frame - a.frame);
        return a.value + (pts[i].value - a.value) * f;
    }
    return pts.back().value;
}

// A track's gain curve and where its timeline's frame 0 lies in the outermost
// timeline's frames.
using PlacedCurve = std::pair<const tl::AutomationCurve*, double>;

// The render contract's audible stretches, nested timelines placed into their
// clip's window and scaled by every level's gains and track curves.
void contract_heard(const tl::TimelineSpec& timeline, double offset_frames, double window_start, double window_end,
                    double gain, std::vector<Heard>& out, std::vector<PlacedCurve> curves = {}) {
    for (const auto& track : timeline.tracks) {
        if (track.kind == tl::TrackKind::VideoOnly) continue;
        const double track_gain = gain * track.gain * timeline.master_volume;
        std::vector<PlacedCurve> levels = curves;
        if (track.gain_curve) levels.emplace_back(&*track.gain_curve, offset_frames);
        for (const auto& clip : track.clips) {
            const double start = clip.timeline_start + offset_frames;
            const double in = std::max(start, window_start);
            const double end = std::min(start + clip.duration, window_end);
            if (end <= in) continue;
            if (const auto* nested = clip.source.as<tl::clip_source::Nested>()) {
                contract_heard(*nested->timeline, start - clip.source_in, in, end, track_gain * clip.audio_gain, out,
                               levels);
                continue;
            }
            const auto* file = clip.source.as<tl::clip_source::MediaFile>();
            if (file == nullptr) continue;
            const double rate = std::abs(clip.playback_rate);
            Heard p;
            p.path = file->path.string();
            p.timeline_in = in / kFps;
            p.timeline_out = end / kFps;
            p.source_in = (clip.source_in + (in - start)) * rate / kFps;
            p.source_out = p.source_in + (end - in) * rate / kFps;
            bool heard = false;
            for (std::size_t i = 0; i < kSamples.size(); ++i) {
                const double local = (in - start) + kSamples[i] * (end - in);
                const double clip_gain = clip.gain_curve ? curve_at(*clip.gain_curve, local) : clip.audio_gain;
                p.gains[i] = track_gain * clip_gain;
                for (const auto& [curve, zero] : levels) p.gains[i] *= curve_at(*curve, start + local - zero);
                heard = heard || p.gains[i] > 0;
            }
            if (heard) out.push_back(std::move(p));
        }
    }
}

double keys_at(const std::vector<taviklang::ast::Keyframe<double>>& keys, double t) {
    if (keys.empty()) return 1.0;
    if (t <= keys.front().time.time.to_seconds()) return keys.front().value;
    for (std::size_t i = 1; i < keys.size(); ++i) {
        const double t1 = keys[i].time.time.to_seconds();
        if (t > t1) continue;
        const double t0 = keys[i - 1].time.time.to_seconds();
        return keys[i - 1].value + (keys[i].value - keys[i - 1].value) * (t - t0) / (t1 - t0);
    }
    return keys.back().value;
}

// The flat timeline's audible segments by the mix-down's own rules, on the
// layers of audio tracks.
std::vector<Heard> flat_heard(const rt::Timeline& timeline, const std::set<std::string>& audio_layers) {
    std::vector<Heard> out;
    for (const auto& group : timeline.groups) {
        for (const auto& layer : group.layers) {
            if (!audio_layers.contains(layer.id)) continue;
            for (const auto& s : layer.segments) {
                const auto& volume = s.audio.volume;
                const bool loud = !volume || volume->track() || *volume->static_value() > 0;
                const double in = s.timeline_in.to_seconds();
                const double out_t = s.timeline_out.to_seconds();
                const double src_in = s.audio_source_in.to_seconds();
                const double src_out = s.audio_source_out.to_seconds();
                if (s.audio.mute || s.source_channels.value_or(0) == 0 || s.path.empty() || in < 0 ||
                    out_t <= in || src_out <= src_in || !loud) {
                    continue;
                }
                Heard p{s.path, in, out_t, src_in, src_out, {}};
                for (std::size_t i = 0; i < kSamples.size(); ++i) {
                    const double local = kSamples[i] * (out_t - in);
                    p.gains[i] = !volume ? 1.0 : volume->track() ? keys_at(volume->track()->keyframes, local)
                                                                  : *volume->static_value();
                }
                out.push_back(std::move(p));
            }
        }
    }
    return out;
}

void collect_audio_tracks(const types::Sequence& s, std::set<std::string>& ids) {
    for (const auto& t : s.tracks) {
        if (t.track_type == types::TrackType::Audio) ids.insert(t.id.to_string());
    }
}

void expect_same_audible_stretches(const types::Sequence& sequence, const std::vector<types::Sequence>& sequences,
                               const std::vector<types::MediaItem>& media) {
    mlt_engine::compiler::MltCompileOptions options;
    options.audio_only = true;
    options.short_audio = mlt_engine::compiler::ShortAudioPolicy::PadWithSilence;
    const mlt_engine::compiler::TimelineCompileInput input{sequence, sequences, media, nullptr, options};
    const auto compiled = mlt_engine::compiler::build_timeline_spec_with_registry(input);
    ASSERT_TRUE(compiled) << compiled.error().message();
    std::vector<Heard> contract;
    contract_heard(*compiled, 0, 0, 1e12, 1.0, contract);

    std::set<std::string> audio_layers;
    collect_audio_tracks(sequence, audio_layers);
    std::vector<Heard> flat = flat_heard(compile_to_timeline(sequence, sequences, media), audio_layers);

    const auto by_place = [](const Heard& a, const Heard& b) {
        return std::tie(a.timeline_in, a.path, a.source_in) < std::tie(b.timeline_in, b.path, b.source_in);
    };
    std::sort(contract.begin(), contract.end(), by_place);
    std::sort(flat.begin(), flat.end(), by_place);
    ASSERT_FALSE(contract.empty());
    ASSERT_EQ(flat.size(), contract.size()) << "flat:\n" << describe(flat) << "contract:\n" << describe(contract);
    // Times within half a frame: the contract counts whole frames.
    const double frame = 0.5 / kFps + 1e-9;
    for (std::size_t i = 0; i < flat.size(); ++i) {
        const Heard& f = flat[i];
        const Heard& c = contract[i];
        SCOPED_TRACE("flat:\n" + describe(flat) + "contract:\n" + describe(contract));
        EXPECT_EQ(f.path, c.path);
        EXPECT_NEAR(f.timeline_in, c.timeline_in, frame);
        EXPECT_NEAR(f.timeline_out, c.timeline_out, frame);
        EXPECT_NEAR(f.source_in, c.source_in, frame * 20);  // a fast clip's source advances faster
        EXPECT_NEAR(f.source_out, c.source_out, frame * 20);
        // Two multiplied ramps are baked as straight pieces close to their product.
        for (std::size_t k = 0; k < kSamples.size(); ++k) EXPECT_NEAR(f.gains[k], c.gains[k], 2e-4) << "sample " << k;
    }
}

types::MediaItem sound(int n, std::string path) {
    types::MediaItem m;
    m.id = fx::id(n);
    m.file_path = std::move(path);
    m.file_name = m.file_path;
    m.media_info.duration = 120;
    m.media_info.codec_audio = "pcm_s16le";
    m.media_info.has_audio = true;
    m.media_info.channels = 2;
    m.media_info.sample_rate = 48000;
    return m;
}

types::clip::Clip clip(int n, int media, Time in, Time out, Time src_in = {0, 1}, double speed = 1) {
    types::clip::Clip c;
    c.id = fx::id(n);
    c.media_ref = fx::id(media);
    c.timeline_in = in;
    c.timeline_out = out;
    c.source_in = src_in;
    c.source_out = src_in + Time::from_rational(std::llround((out - in).to_seconds() * speed * 300300), 300300);
    c.speed = types::Static<double>{speed};
    c.opacity = types::Static<double>{1};
    c.audio_volume = types::Static<double>{1};
    return c;
}

const std::vector<types::MediaItem> kMedia = {sound(900, "/m/voice.wav"), sound(901, "/m/music.wav"),
                                              sound(902, "/m/room tone.wav")};

TEST(FlatCompilerCrossCheck, CutsSpeedAndVolumes) {
    auto s = fx::sequence();
    s.master_volume = 0.8;
    auto voice = fx::track(types::TrackType::Audio, 1);
    voice.volume = types::Static<double>{1.5};
    voice.clips.push_back(clip(10, 900, {0, 1}, {4, 1}, {2, 1}));
    auto second = clip(11, 900, {4, 1}, {7, 1}, {10, 1}, 2.0);  // a cut, then twice as fast
    second.audio_volume = types::Static<double>{0.5};
    voice.clips.push_back(second);
    auto half = clip(12, 900, {9, 1}, {12, 1}, {0, 1}, 0.5);
    voice.clips.push_back(half);
    auto silent = clip(13, 900, {12, 1}, {13, 1});
    silent.audio_volume = types::Static<double>{0};
    voice.clips.push_back(silent);
    auto off = clip(14, 900, {13, 1}, {14, 1});
    off.is_enabled = false;
    voice.clips.push_back(off);
    auto mute = clip(15, 900, {14, 1}, {15, 1});
    mute.audio_muted = true;
    voice.clips.push_back(mute);
    voice.clips.push_back(clip(16, 999, {15, 1}, {16, 1}));  // media not in the project

    auto music = fx::track(types::TrackType::Audio, 2);
    auto ramp = clip(20, 901, {1, 1}, {11, 1}, {30, 1});
    // Up over the first two seconds, down to nothing at the end.
    ramp.audio_volume = types::Animated<double>{{{Time{0, 1}, 0.2, {}}, {Time{2, 1}, 1.0, {}}, {Time{10, 1}, 0.0, {}}}};
    music.clips.push_back(ramp);
    s.tracks = {voice, music};
    expect_same_audible_stretches(s, {s}, kMedia);
}

TEST(FlatCompilerCrossCheck, MutedHiddenAndSoloedTracks) {
    auto s = fx::sequence();
    auto muted = fx::track(types::TrackType::Audio, 1);
    muted.is_muted = true;
    muted.clips.push_back(clip(10, 900, {0, 1}, {5, 1}));
    auto hidden = fx::track(types::TrackType::Audio, 2);
    hidden.is_visible = false;  // hiding is for pictures: still heard
    hidden.clips.push_back(clip(11, 901, {0, 1}, {5, 1}));
    auto plain = fx::track(types::TrackType::Audio, 3);
    plain.clips.push_back(clip(12, 902, {2, 1}, {6, 1}, {1, 1}));
    s.tracks = {muted, hidden, plain};
    expect_same_audible_stretches(s, {s}, kMedia);

    // A solo silences every other audio track, muted or not.
    s.tracks[1].is_solo = true;
    expect_same_audible_stretches(s, {s}, kMedia);
}

TEST(FlatCompilerCrossCheck, NestedSequencePlaysInsideItsClip) {
    auto inner = fx::sequence(2);
    auto inner_track = fx::track(types::TrackType::Audio, 20);
    inner_track.clips.push_back(clip(30, 900, {0, 1}, {3, 1}, {5, 1}));
    inner_track.clips.push_back(clip(31, 901, {3, 1}, {8, 1}, {0, 1}, 2.0));
    inner.tracks.push_back(inner_track);

    auto outer = fx::sequence(1);
    outer.master_volume = 0.5;
    auto track = fx::track(types::TrackType::Audio, 10);
    track.volume = types::Static<double>{0.7};
    track.clips.push_back(fx::nested(40, inner.id, {10, 1}, {18, 1}));
    track.clips.push_back(fx::nested(41, inner.id, {20, 1}, {25, 1}));  // ends inside the second clip
    track.clips.push_back(clip(42, 902, {0, 1}, {2, 1}));
    outer.tracks.push_back(track);
    expect_same_audible_stretches(outer, {outer, inner}, kMedia);
}

// Track levels run on their sequence's clock, not the clip's: a fade on the
// track must land where it is on the timeline, for a clip that starts later
// and for clips inside a nested sequence whose own tracks are keyed, muted
// and soloed.
TEST(FlatCompilerCrossCheck, TrackCurvesAndNestedTrackLevels) {
    auto inner = fx::sequence(2);
    auto faded = fx::track(types::TrackType::Audio, 20);
    faded.automation_mode = types::AutomationMode::Read;
    faded.volume = types::Animated<double>{{{Time{1, 1}, 1.0, {}}, {Time{5, 1}, 0.2, {}}}};
    faded.clips.push_back(clip(30, 900, {2, 1}, {6, 1}, {5, 1}));
    auto muted = fx::track(types::TrackType::Audio, 21);
    muted.is_muted = true;
    muted.clips.push_back(clip(31, 901, {0, 1}, {4, 1}));
    auto level = fx::track(types::TrackType::Audio, 22);
    level.volume = types::Static<double>{0.4};
    level.clips.push_back(clip(32, 902, {1, 1}, {3, 1}));
    inner.tracks = {faded, muted, level};

    auto outer = fx::sequence(1);
    auto track = fx::track(types::TrackType::Audio, 10);
    track.automation_mode = types::AutomationMode::Read;
    track.volume = types::Animated<double>{{{Time{0, 1}, 1.0, {}}, {Time{20, 1}, 0.0, {}}}};
    track.clips.push_back(clip(40, 900, {6, 1}, {9, 1}));
    track.clips.push_back(fx::nested(41, inner.id, {10, 1}, {16, 1}));
    outer.tracks.push_back(track);
    expect_same_audible_stretches(outer, {outer, inner}, kMedia);

    // A solo inside the nested sequence silences its other tracks.
    outer.tracks = {track};
    inner.tracks[2].is_solo = true;
    expect_same_audible_stretches(outer, {outer, inner}, kMedia);
}

}  // namespace
}  // namespace tavik::state::compiler
