// Reading a Dreamina reply of 2 MiB that follows lines of progress text,
// against nlohmann parsing the reply alone: finding the reply's brackets
// should cost at most half again the parse.

#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "dreamina_mcp/dreamina_reply.hpp"
#include "interleaved_ratios.hpp"

namespace {

// A listing-like reply: many small records with strings that hold brackets
// and escaped quotes, so the scan cannot skip through them.
const std::string& reply() {
    static const std::string text = [] {
        std::string out = R"({"ok":true,"data":{"items":[)";
        for (int i = 0; out.size() < 2 * 1024 * 1024 - 200; ++i) {
            if (i > 0) out += ',';
            out += R"({"model":"m)" + std::to_string(i) +
                   R"(","aliases":["Model [\"beta\"] {)" + std::to_string(i) +
                   R"(}"],"modes":[{"name":"t2v","flags":[{"flag":"--ratio","values":["16:9","9:16"]},{"flag":"--seed","min":0,"max":9}]}]})";
        }
        out += "]}}";
        return out;
    }();
    return text;
}

const std::string& output() {
    static const std::string text = "Checking for updates...\nSigned in as 42 (global)\nListing video models: 1 of 1 done\n" + reply();
    return text;
}

void BM_Envelope(benchmark::State& state) {
    for (auto _ : state) {
        auto data = tavik::dreamina::envelope(output());
        if (!data) {
            state.SkipWithError(data.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(data->size());
    }
}
BENCHMARK(BM_Envelope);

void BM_ParseReplyAlone(benchmark::State& state) {
    for (auto _ : state) {
        auto value = nlohmann::json::parse(reply());
        benchmark::DoNotOptimize(value["data"].size());
    }
}
BENCHMARK(BM_ParseReplyAlone);

}  // namespace

int main(int argc, char** argv) {
    // Both sides must read the same value before any time is compared.
    const auto data = tavik::dreamina::envelope(output());
    if (!data || *data != nlohmann::json::parse(reply())["data"]) {
        std::fprintf(stderr, "envelope did not read the reply the parser reads\n");
        return 1;
    }
    return tavik::bench::run_with_interleaved_ratios(
        argc, argv, {{"BM_Envelope", "BM_ParseReplyAlone", "envelope after progress text / parsing the reply", 1.5}});
}
