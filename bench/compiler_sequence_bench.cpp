// Compiling generated sequences of 10,000 and 50,000 clips on 8 tracks
// (every tenth clip with a fade, a grade or a dissolve) against parsing
// the same project's JSON text with nlohmann::json; and a layered sequence,
// a long track with an adjustment clip every tenth place under a track whose
// every clip keys on it, at two lengths, whose cost must grow with its length
// and not with its square.

#include <cstdio>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "mlt_engine/compiler/timeline_entrypoints.hpp"
#include "ratio_report.hpp"
#include "types/clip/item.hpp"
#include "utils/json/json.hpp"

namespace {

using namespace tavik;

constexpr int kTracks = 8;

struct Project {
    types::Sequence sequence;
    std::vector<types::MediaItem> media;
    std::string json_text;
};

utils::Uuid uuid(std::uint32_t kind, std::uint32_t n) {
    utils::Uuid::Bytes b{};
    b[0] = static_cast<std::uint8_t>(kind);
    b[6] = 0x40;
    b[8] = 0x80;
    for (int i = 0; i < 4; ++i) b[15 - i] = static_cast<std::uint8_t>(n >> (8 * i));
    return utils::Uuid(b);
}

// The `place`th two-second clip of a track, two seconds of its media.
types::clip::Clip plain_clip(const utils::Uuid& id, const utils::Uuid& media, const utils::Uuid& track, int place) {
    types::clip::Clip c;
    c.id = id;
    c.media_ref = media;
    c.track_id = track;
    c.timeline_in = {2 * place, 1};
    c.timeline_out = {2 * place + 2, 1};
    c.source_in = {10, 1};
    c.source_out = {12, 1};
    c.speed = types::Static<double>{1.0};
    c.opacity = types::Static<double>{1.0};
    c.audio_volume = types::Static<double>{1.0};
    return c;
}

Project generate(int clip_count) {
    Project p;
    p.sequence.id = uuid(1, 0);
    p.sequence.name = "Generated";
    p.sequence.width = 1920;
    p.sequence.height = 1080;
    p.sequence.fps = 30.0;
    p.sequence.sample_rate = 48000;
    for (int m = 0; m < 64; ++m) {
        types::MediaItem item;
        item.id = uuid(2, m);
        item.file_path = "/media/clip" + std::to_string(m) + ".mov";
        item.file_name = "clip" + std::to_string(m) + ".mov";
        item.media_info.duration = 600.0;
        item.media_info.width = 1920;
        item.media_info.height = 1080;
        item.media_info.fps = 30.0;
        item.media_info.codec_video = "h264";
        item.media_info.has_audio = true;
        p.media.push_back(item);
    }
    const int per_track = clip_count / kTracks;
    for (int t = 0; t < kTracks; ++t) {
        types::Track track;
        track.id = uuid(3, t);
        track.name = "V" + std::to_string(t + 1);
        track.track_type = t < kTracks - 2 ? types::TrackType::Video : types::TrackType::Audio;
        for (int i = 0; i < per_track; ++i) {
            types::clip::Clip c = plain_clip(uuid(4, t * per_track + i), p.media[(t * 7 + i) % p.media.size()].id,
                                             track.id, i);
            const bool video = track.track_type == types::TrackType::Video;
            if (i % 10 == 3 && video) {
                c.color_ops.exposure = types::Static<double>{0.5};
                c.color_ops.saturation = types::Static<double>{120.0};
            }
            if (i % 10 == 5 && video) {
                types::Transition fade;
                fade.id = uuid(5, t * per_track + i);
                fade.transition_type = types::TransitionType::Fade;
                fade.duration = {1, 2};
                c.transition_in = fade;
            }
            if (i % 10 == 7 && video && i + 1 < per_track) {
                types::Transition dissolve;
                dissolve.id = uuid(6, t * per_track + i);
                dissolve.transition_type = types::TransitionType::Dissolve;
                dissolve.duration = {1, 2};
                c.transition_out = dissolve;
            }
            track.clips.push_back(std::move(c));
        }
        p.sequence.tracks.push_back(std::move(track));
    }
    // The same project as its JSON text: the sequence and the media pool.
    p.json_text = "{\"sequence\":" + *json::to_text(p.sequence) + ",\"media_items\":" + *json::to_text(p.media) + "}";
    return p;
}

// `count` clips on V1, every tenth an adjustment clip, and as many on V2,
// each keyed by a track matte on V1.
Project generate_layered(int count) {
    Project p = generate(0);
    p.sequence.tracks.clear();
    types::Track base;
    base.id = uuid(3, 100);
    base.name = "V1";
    base.track_type = types::TrackType::Video;
    types::Track keyed = base;
    keyed.id = uuid(3, 101);
    keyed.name = "V2";
    for (int i = 0; i < count; ++i) {
        types::clip::Clip c = plain_clip(uuid(7, i), p.media[i % p.media.size()].id, base.id, i);
        if (i % 10 == 4) {
            types::clip::AdjustmentLayerClip adjustment;
            adjustment.id = c.id;
            adjustment.track_id = base.id;
            adjustment.timeline_in = c.timeline_in;
            adjustment.timeline_out = c.timeline_out;
            adjustment.opacity = types::Static<double>{0.5};
            adjustment.color_ops.saturation = types::Static<double>{50.0};
            base.clips.push_back(std::move(adjustment));
        } else {
            base.clips.push_back(c);
        }
        types::clip::Clip top = c;
        top.id = uuid(8, i);
        top.track_id = keyed.id;
        types::VideoEffect key;
        key.id = uuid(9, i);
        key.params = types::effect_kind::TrackMatteKey{0, 0, false};
        top.effects.push_back(std::move(key));
        keyed.clips.push_back(std::move(top));
    }
    p.sequence.tracks = {base, keyed};
    return p;
}

const Project& layered(int clips) {
    static const Project small = generate_layered(1000);
    static const Project large = generate_layered(5000);
    return clips == 1000 ? small : large;
}

const Project& project(int clips) {
    static const Project p10 = generate(10000);
    static const Project p50 = generate(50000);
    return clips == 10000 ? p10 : p50;
}

void compile_sequence_clips(benchmark::State& state) {
    const Project& p = project(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto spec = mlt_engine::compiler::build_timeline_spec(p.sequence, p.media, {});
        if (!spec) {
            state.SkipWithError(spec.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(spec);
    }
}

void compile_layered_clips(benchmark::State& state) {
    const Project& p = layered(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto spec = mlt_engine::compiler::build_timeline_spec(p.sequence, p.media, {});
        if (!spec || spec->tracks.size() < 2) {
            state.SkipWithError(spec ? "the layered sequence compiled without its tracks" : spec.error().message().c_str());
            break;
        }
        benchmark::DoNotOptimize(spec);
    }
}

void parse_project_json(benchmark::State& state) {
    const Project& p = project(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(p.json_text));
}

void compile_10k(benchmark::State& s) { compile_sequence_clips(s); }
void compile_50k(benchmark::State& s) { compile_sequence_clips(s); }
void parse_10k(benchmark::State& s) { parse_project_json(s); }
void parse_50k(benchmark::State& s) { parse_project_json(s); }

void layered_1k(benchmark::State& s) { compile_layered_clips(s); }
void layered_5k(benchmark::State& s) { compile_layered_clips(s); }

BENCHMARK(compile_10k)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(layered_1k)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(layered_5k)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_10k)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(compile_50k)->Arg(50000)->Unit(benchmark::kMillisecond);
BENCHMARK(parse_50k)->Arg(50000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"compile_10k", "parse_10k", "compile 10,000 clips / nlohmann::json::parse of the same project", 1.0},
         {"compile_50k", "parse_50k", "compile 50,000 clips / nlohmann::json::parse of the same project", 1.0},
         {"compile_50k", "compile_10k", "compile 50,000 clips / compile 10,000 clips", 5.5},
         // Five times the clips; square growth would be 25. The layered clips
         // carry more each than the plain ones, and their larger working set
         // costs a little more than five (allocation, page faults).
         {"layered_5k", "layered_1k", "adjustments and mattes, 5,000 clips a track / 1,000 clips a track", 7.0}},
        [] {
            std::printf("project JSON: %zu bytes (10k), %zu bytes (50k)\n", project(10000).json_text.size(),
                        project(50000).json_text.size());
        });
}
