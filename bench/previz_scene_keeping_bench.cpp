// Reading and rewriting a large previz scene through the keeping path
// (parse_keeping + document_keeping: older forms, strict records, unknown
// keys set aside, folding, validation, the pretty file text) against a plain
// nlohmann parse and pretty dump of the same text; and the same scene with
// 1,000 unknown keys against it without them, which a per-key re-read of the
// document would make hundreds of times slower.

#include <string>

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "interleaved_ratios.hpp"
#include "previz_big_scene.hpp"
#include "previz_scene/document_keeping.hpp"
#include "previz_scene/scene_read.hpp"
#include "utils/json/value.hpp"

namespace {

using namespace tavik::previz_scene;

constexpr int kUnknownKeys = 1000;

struct Texts {
    std::string plain;  // the file text of the scene
    std::string extra;  // the same with 1,000 unknown keys in its pieces
};

const Texts& texts() {
    static const Texts made = [] {
        Texts t;
        t.plain = *document_keeping(tavik::bench::big_scene(), {});
        nlohmann::json value = nlohmann::json::parse(t.plain);
        for (int i = 0; i < kUnknownKeys; ++i) value["set"][i * (tavik::bench::kBigScenePieces / kUnknownKeys)]["tag"] = i;
        t.extra = value.dump(2) + "\n";
        return t;
    }();
    return made;
}

// The keeping path's result must be the text nlohmann reads as the same
// document, or the two sides did different work.
bool same_document(const std::string& ours, const std::string& reference) {
    return nlohmann::json::parse(ours) == nlohmann::json::parse(reference);
}

void run_keeping(benchmark::State& state, const std::string& text, std::size_t kept_keys) {
    const std::string reference = nlohmann::json::parse(text).dump(2);
    {
        auto read = parse_keeping(text);
        if (!read || read->kept.size() != kept_keys) {
            state.SkipWithError(read ? "wrong number of kept keys" : read.error().to_string().c_str());
            return;
        }
        auto written = document_keeping(read->scene, read->kept);
        if (!written || !same_document(*written, reference)) {
            state.SkipWithError("the keeping path wrote another document");
            return;
        }
    }
    for (auto _ : state) {
        auto read = parse_keeping(text);
        if (!read) {
            state.SkipWithError("the scene did not read");
            break;
        }
        auto written = document_keeping(read->scene, read->kept);
        if (!written) {
            state.SkipWithError("the scene was not written");
            break;
        }
        benchmark::DoNotOptimize(written->size());
    }
    state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_KeepingPath(benchmark::State& state) { run_keeping(state, texts().plain, 0); }
BENCHMARK(BM_KeepingPath)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_KeepingPathUnknownKeys(benchmark::State& state) { run_keeping(state, texts().extra, kUnknownKeys); }
BENCHMARK(BM_KeepingPathUnknownKeys)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NlohmannParseDump(benchmark::State& state) {
    const std::string& text = texts().plain;
    for (auto _ : state) {
        std::string out = nlohmann::json::parse(text).dump(2);
        if (out.size() < text.size() / 2) {
            state.SkipWithError("nlohmann lost the document");
            break;
        }
        benchmark::DoNotOptimize(out.size());
    }
}
BENCHMARK(BM_NlohmannParseDump)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv,
        {{"BM_KeepingPath", "BM_NlohmannParseDump", "3 MB scene: parse_keeping + document_keeping / nlohmann parse + dump",
          3.0},
         {"BM_KeepingPathUnknownKeys", "BM_KeepingPath", "the same with 1,000 unknown keys / without", 1.5}});
}
