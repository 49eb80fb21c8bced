// contains_cjk over 10,000 caption texts against a plain UTF-8 decoding
// loop over the same texts: the test should cost no more than decoding.

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "fonts/script.hpp"
#include "ratio_report.hpp"

namespace {

// Mostly Latin captions, one in fifty ending in Hangul, some with accents.
const std::vector<std::string>& captions() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        for (int i = 0; i < 10000; ++i) {
            std::string text = "Caption " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog";
            if (i % 7 == 0) text += " \xC3\xA9t\xC3\xA9 \xE2\x80\x94 caf\xC3\xA9";
            if (i % 50 == 0) text += " \xED\x95\x9C\xEA\xB8\x80";
            out.push_back(std::move(text));
        }
        return out;
    }();
    return texts;
}

void BM_ContainsCjk(benchmark::State& state) {
    for (auto _ : state) {
        int found = 0;
        for (const std::string& text : captions()) found += tavik::fonts::contains_cjk(text) ? 1 : 0;
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_ContainsCjk);

// The reference: decode every scalar value and compare it with one range.
void BM_DecodeUtf8(benchmark::State& state) {
    for (auto _ : state) {
        int found = 0;
        for (const std::string& text : captions()) {
            const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
            for (std::size_t i = 0; i < text.size();) {
                char32_t c = p[i];
                std::size_t len = 1;
                if (c >= 0xF0) {
                    c &= 0x07;
                    len = 4;
                } else if (c >= 0xE0) {
                    c &= 0x0F;
                    len = 3;
                } else if (c >= 0xC0) {
                    c &= 0x1F;
                    len = 2;
                }
                for (std::size_t k = 1; k < len && i + k < text.size(); ++k) c = (c << 6) | (p[i + k] & 0x3F);
                if (c >= 0xAC00 && c <= 0xD7AF) {
                    ++found;
                    break;
                }
                i += len;
            }
        }
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_DecodeUtf8);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(argc, argv,
                                         {{"BM_ContainsCjk", "BM_DecodeUtf8", "contains_cjk / UTF-8 decoding loop"}});
}
