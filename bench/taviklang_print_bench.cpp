// Printing a document of 10,000 and 50,000 clips against nlohmann's dump of
// a value tree with the same content, and reading it (grammar and the
// reader's builders) against nlohmann's parse of that JSON; the 50k/10k
// ratios show whether printing and reading stay linear.

#include <malloc.h>

#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "ratio_report.hpp"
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
    for (auto _ : state) benchmark::DoNotOptimize(taviklang::printer::print(Inputs<Clips>::file()));
}
template <int Clips>
void dump_json(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Inputs<Clips>::json().dump());
}
template <int Clips>
void read_doc(benchmark::State& state) {
    for (auto _ : state) {
        auto file = taviklang::parser::parse(Inputs<Clips>::text());
        if (!file) state.SkipWithError("document did not parse");
        benchmark::DoNotOptimize(file);
    }
}
template <int Clips>
void parse_json(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(Inputs<Clips>::json_text()));
}

void print_10k(benchmark::State& s) { print_doc<10'000>(s); }
void print_50k(benchmark::State& s) { print_doc<50'000>(s); }
void dump_10k(benchmark::State& s) { dump_json<10'000>(s); }
void dump_50k(benchmark::State& s) { dump_json<50'000>(s); }
void read_10k(benchmark::State& s) { read_doc<10'000>(s); }
void read_50k(benchmark::State& s) { read_doc<50'000>(s); }
void json_parse_10k(benchmark::State& s) { parse_json<10'000>(s); }
void json_parse_50k(benchmark::State& s) { parse_json<50'000>(s); }

BENCHMARK(print_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(dump_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(print_50k)->Unit(benchmark::kMillisecond);
BENCHMARK(dump_50k)->Unit(benchmark::kMillisecond);
BENCHMARK(read_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(json_parse_10k)->Unit(benchmark::kMillisecond);
BENCHMARK(read_50k)->Unit(benchmark::kMillisecond);
BENCHMARK(json_parse_50k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // As in the grammar benchmark: a fixed mmap threshold makes every run
    // pay the same page faults, whatever ran before it.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    Inputs<10'000>::json_text();
    Inputs<50'000>::json_text();
    Inputs<10'000>::text();
    Inputs<50'000>::text();
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"print_10k", "dump_10k", "print / json dump, 10k clips"},
         {"print_50k", "dump_50k", "print / json dump, 50k clips"},
         {"print_50k", "print_10k", "print 50k / 10k (5 is linear)"},
         {"read_10k", "json_parse_10k", "read / json parse, 10k clips"},
         {"read_50k", "json_parse_50k", "read / json parse, 50k clips"},
         {"read_50k", "read_10k", "read 50k / 10k (5 is linear)"}});
}
