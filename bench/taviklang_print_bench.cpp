// Printing a document of 10,000 and 100,000 clips against nlohmann's dump of
// a value tree with the same content, and reading it (grammar and the
// reader's builders) against nlohmann's parse of that JSON; the 100k/10k
// ratios show whether printing and reading stay linear, beside the same
// ratios of the references. Runs alternate (A B A B), each after free memory
// is handed back, and ratios are taken between medians; the peak memory of
// each path follows the timings.

#include <malloc.h>

#include <cstdio>
#include <string>
#include <variant>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "interleaved_ratios.hpp"
#include "taviklang_bench_memory.hpp"
#include "taviklang/parser/parse.hpp"
#include "taviklang/printer/printer.hpp"

namespace {

namespace ast = taviklang::ast;

ast::TavikFile clip_file(int clips) {
    ast::TavikFile file;
    ast::SequenceBlock sequence;
    sequence.name = "main";
    ast::TrackBlock track;
    track.name = "V1";
    for (int i = 0; i < clips; ++i) {
        ast::ClipNode clip;
        clip.asset = "media_" + std::to_string(i);
        clip.timeline_in = ast::Duration::from_rational(i, 1);
        clip.in = ast::Duration::from_rational(0, 1);
        clip.out = ast::Duration::from_frames(125, 25);
        clip.id = "Shot " + std::to_string(i);
        ast::KeyframeTrack<double> keys;
        keys.keyframes.push_back({ast::Duration::from_rational(0, 1), 0, {}, {}, {}});
        keys.keyframes.push_back({ast::Duration::from_rational(1, 1), 0.75, {ast::EasingType::Kind::EaseIn}, {}, {}});
        clip.opacity = ast::AnimatableValue<double>::animated(keys);
        clip.blend = ast::BlendMode::Screen;
        track.items.push_back(ast::TrackItem{std::move(clip)});
    }
    sequence.tracks.push_back(std::move(track));
    file.sequences.push_back(std::move(sequence));
    return file;
}

nlohmann::json clip_json(int clips) {
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < clips; ++i) {
        items.push_back({{"asset", "media_" + std::to_string(i)},
                         {"timeline_in", i},
                         {"in", 0},
                         {"out", "125f@25"},
                         {"id", "Shot " + std::to_string(i)},
                         {"opacity", {{"keyframes", {{{"time", 0}, {"value", 0}}, {{"time", 1}, {"value", 0.75}, {"easing", "ease-in"}}}}}},
                         {"blend", "screen"}});
    }
    return {{"sequences", {{{"name", "main"}, {"tracks", {{{"name", "V1"}, {"items", items}}}}}}}};
}

template <int Clips>
struct Inputs {
    static const ast::TavikFile& file() {
        static const ast::TavikFile f = clip_file(Clips);
        return f;
    }
    static const std::string& text() {
        static const std::string t = taviklang::printer::print(file());
        return t;
    }
    static const nlohmann::json& json() {
        static const nlohmann::json j = clip_json(Clips);
        return j;
    }
    static const std::string& json_text() {
        static const std::string t = json().dump();
        return t;
    }
};

template <int Clips>
void print_doc(benchmark::State& state) {
    for (auto _ : state) {
        tavik::bench::release_free_memory(state);
        benchmark::DoNotOptimize(taviklang::printer::print(Inputs<Clips>::file()));
    }
}
template <int Clips>
void dump_json(benchmark::State& state) {
    for (auto _ : state) {
        tavik::bench::release_free_memory(state);
        benchmark::DoNotOptimize(Inputs<Clips>::json().dump());
    }
}
template <int Clips>
void read_doc(benchmark::State& state) {
    for (auto _ : state) {
        tavik::bench::release_free_memory(state);
        auto file = taviklang::parser::parse(Inputs<Clips>::text());
        if (!file) state.SkipWithError("document did not parse");
        benchmark::DoNotOptimize(file);
    }
}
template <int Clips>
void parse_json(benchmark::State& state) {
    for (auto _ : state) {
        tavik::bench::release_free_memory(state);
        benchmark::DoNotOptimize(nlohmann::json::parse(Inputs<Clips>::json_text()));
    }
}

void print_10k(benchmark::State& s) { print_doc<10'000>(s); }
void print_100k(benchmark::State& s) { print_doc<100'000>(s); }
void dump_10k(benchmark::State& s) { dump_json<10'000>(s); }
void dump_100k(benchmark::State& s) { dump_json<100'000>(s); }
void read_10k(benchmark::State& s) { read_doc<10'000>(s); }
void read_100k(benchmark::State& s) { read_doc<100'000>(s); }
void json_parse_10k(benchmark::State& s) { parse_json<10'000>(s); }
void json_parse_100k(benchmark::State& s) { parse_json<100'000>(s); }

BENCHMARK(print_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(dump_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(print_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(dump_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(read_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(json_parse_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(read_100k)->Unit(benchmark::kMillisecond);
BENCHMARK(json_parse_100k)->Unit(benchmark::kMillisecond);

// Before anything is timed: each print reads back as the tree it was made
// from, and each JSON text parses back as its value, so no side times a
// failure or a different result.
template <int Clips>
bool inputs_sound() {
    auto read = taviklang::parser::parse(Inputs<Clips>::text());
    if (!read || read->sequences.size() != 1 || read->sequences[0].tracks.size() != 1) return false;
    ast::TavikFile expected = Inputs<Clips>::file();
    // The reader records where each clip stood; the generated tree has no
    // spans, so the comparison leaves them out.
    for (ast::SequenceBlock& sequence : read->sequences) {
        sequence.span.reset();
        for (ast::TrackBlock& track : sequence.tracks) {
            track.span.reset();
            for (ast::TrackItem& item : track.items) {
                if (auto* clip = std::get_if<ast::ClipNode>(&item.item)) clip->span.reset();
            }
        }
    }
    return read->sequences == expected.sequences && nlohmann::json::parse(Inputs<Clips>::json_text()) == Inputs<Clips>::json();
}

template <int Clips>
void peak_memory(long (&kib)[4]) {
    using tavik::bench::peak_kib_of;
    kib[0] = peak_kib_of([] { return taviklang::printer::print(Inputs<Clips>::file()); });
    kib[1] = peak_kib_of([] { return Inputs<Clips>::json().dump(); });
    kib[2] = peak_kib_of([] { return taviklang::parser::parse(Inputs<Clips>::text()); });
    kib[3] = peak_kib_of([] { return nlohmann::json::parse(Inputs<Clips>::json_text()); });
}

void print_peak_memory() {
    long small[4];
    long large[4];
    peak_memory<10'000>(small);
    peak_memory<100'000>(large);
    const char* labels[4] = {"print 100k / 10k", "json dump 100k / 10k", "read 100k / 10k", "json parse 100k / 10k"};
    for (int i = 0; i < 4; ++i) tavik::bench::print_peak_ratio(labels[i], small[i], large[i]);
}

}  // namespace

int main(int argc, char** argv) {
    // As in the grammar benchmark: a fixed mmap threshold makes every run
    // pay the same page faults, whatever ran before it.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    if (!inputs_sound<10'000>() || !inputs_sound<100'000>()) {
        std::fprintf(stderr, "a printed document did not read back as its tree\n");
        return 1;
    }
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"print_10k", "dump_10k", "print / json dump, 10k clips"},
         {"print_100k", "dump_100k", "print / json dump, 100k clips"},
         {"print_100k", "print_10k", "print 100k / 10k (10 is linear)", 11.0},
         {"dump_100k", "dump_10k", "json dump 100k / 10k, the reference (10 is linear)"},
         {"read_10k", "json_parse_10k", "read / json parse, 10k clips"},
         {"read_100k", "json_parse_100k", "read / json parse, 100k clips"},
         {"read_100k", "read_10k", "read 100k / 10k (10 is linear)", 11.0},
         {"json_parse_100k", "json_parse_10k", "json parse 100k / 10k, the reference (10 is linear)"}},
        9, print_peak_memory);
}
