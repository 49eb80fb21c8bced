// A sequence's compact text, as project open reads it and render identities
// write it: 10,000 and 50,000 media clips over eight tracks, written and
// read against nlohmann::json::dump and nlohmann::json::parse of the same
// text.

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "ratio_report.hpp"
#include "types/sequence.hpp"
#include "utils/json/value.hpp"

namespace {

using namespace tavik;
using types::clip::Clip;

Clip media_clip(int i, const utils::Uuid& track, const std::vector<utils::Uuid>& media) {
    Clip c;
    c.id = utils::Uuid::v4();
    c.media_ref = media[static_cast<std::size_t>(i) % media.size()];
    c.track_id = track;
    c.timeline_in = types::Time{i * 1001LL, 24000};
    c.timeline_out = types::Time{(i + 48) * 1001LL, 24000};
    c.source_in = types::Time{i % 300, 24};
    c.source_out = types::Time{i % 300 + 48, 24};
    c.speed = types::Static<double>{1.0};
    c.opacity = types::Static<double>{1.0};
    c.audio_volume = types::Static<double>{0.8};
    c.is_enabled = true;
    if (i % 2 == 0) {
        c.is_linked = true;
        c.linked_clip_id = utils::Uuid::v4();
    }
    if (i % 5 == 0) {
        c.opacity = types::Animated<double>{{{types::Time{0, 1}, 0.0, types::easing::EaseIn{}},
                                             {types::Time{1, 2}, 1.0, types::easing::Linear{}}}};
    }
    if (i % 7 == 0) {
        c.transition_in = types::Transition{utils::Uuid::v4(), types::TransitionType::Dissolve,
                                            types::Time{1, 2}, types::TransitionAlign::Center,
                                            std::nullopt, std::nullopt};
    }
    if (i % 11 == 0) c.effects.push_back(*types::VideoEffect::new_default("GaussianBlur"));
    if (i % 13 == 0) c.label_color = "#3B82F6";
    if (i % 3 == 0) c.group_id = utils::Uuid::v4();
    return c;
}

types::Sequence sequence_of(int clips) {
    types::Sequence s;
    s.id = utils::Uuid::v4();
    s.name = "Feature cut";
    s.width = 3840;
    s.height = 2160;
    s.fps = 23.976023976023978;
    s.sample_rate = 48000;
    std::vector<utils::Uuid> media;
    for (int m = 0; m < 2000; ++m) media.push_back(utils::Uuid::v4());
    constexpr int kTracks = 8;
    for (int t = 0; t < kTracks; ++t) {
        types::Track track;
        track.id = utils::Uuid::v4();
        track.name = (t < 4 ? "V" : "A") + std::to_string(t % 4 + 1);
        track.track_type = t < 4 ? types::TrackType::Video : types::TrackType::Audio;
        track.height = 60;
        s.tracks.push_back(std::move(track));
    }
    for (int i = 0; i < clips; ++i) {
        types::Track& track = s.tracks[static_cast<std::size_t>(i % kTracks)];
        track.clips.emplace_back(media_clip(i / kTracks, track.id, media));
    }
    for (int m = 0; m < 50; ++m) {
        s.markers.push_back({utils::Uuid::v4(), m * 12.5, "Beat " + std::to_string(m), "#FF0000",
                             std::nullopt, std::nullopt});
    }
    return s;
}

// Laid out in memory as after opening a project (read back from its text),
// not as the generator interleaved the tracks' clips.
template <int N>
const types::Sequence& sequence() {
    static const types::Sequence s = *json::from_text<types::Sequence>(*json::to_text(sequence_of(N)));
    return s;
}

template <int N>
const std::string& compact_text() {
    static const std::string text = *json::to_text(sequence<N>());
    return text;
}

template <int N>
void typed_write(benchmark::State& state) {
    const auto& s = sequence<N>();
    for (auto _ : state) {
        auto text = json::to_text(s);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * compact_text<N>().size()));
}

template <int N>
void tree_dump(benchmark::State& state) {
    static const nlohmann::json tree = nlohmann::json::parse(compact_text<N>());
    for (auto _ : state) {
        auto text = tree.dump();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * compact_text<N>().size()));
}

template <int N>
void typed_read(benchmark::State& state) {
    const std::string& text = compact_text<N>();
    for (auto _ : state) {
        auto s = json::from_text<types::Sequence>(text);
        if (!s) state.SkipWithError(s.error().to_string().c_str());
        benchmark::DoNotOptimize(s);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

template <int N>
void tree_parse(benchmark::State& state) {
    const std::string& text = compact_text<N>();
    for (auto _ : state) {
        auto tree = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(tree);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void write_10k(benchmark::State& s) { typed_write<10'000>(s); }
void dump_10k(benchmark::State& s) { tree_dump<10'000>(s); }
void read_10k(benchmark::State& s) { typed_read<10'000>(s); }
void parse_10k(benchmark::State& s) { tree_parse<10'000>(s); }
void write_50k(benchmark::State& s) { typed_write<50'000>(s); }
void dump_50k(benchmark::State& s) { tree_dump<50'000>(s); }
void read_50k(benchmark::State& s) { typed_read<50'000>(s); }
void parse_50k(benchmark::State& s) { tree_parse<50'000>(s); }

BENCHMARK(write_10k)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(dump_10k)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(read_10k)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(parse_10k)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(write_50k)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(dump_50k)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(read_50k)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(parse_50k)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"write_10k", "dump_10k", "sequence compact write / nlohmann::json::dump, 10k clips"},
         {"write_50k", "dump_50k", "sequence compact write / nlohmann::json::dump, 50k clips"},
         {"write_50k", "write_10k", "write 50k / 10k (5 is linear)"},
         {"read_10k", "parse_10k", "sequence read / nlohmann::json::parse, 10k clips"},
         {"read_50k", "parse_50k", "sequence read / nlohmann::json::parse, 50k clips"},
         {"read_50k", "read_10k", "read 50k / 10k (5 is linear)"}},
        [] {
            std::printf("compact text: %zu bytes (10k clips), %zu bytes (50k clips)\n",
                        compact_text<10'000>().size(), compact_text<50'000>().size());
        });
}
