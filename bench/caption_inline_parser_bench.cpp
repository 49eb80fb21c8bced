// The inline override parser over 1,000 cue texts at one instant (styled
// words, karaoke syllables, an animated transform, a fade and a clip, every
// tenth cue a drawing) against only cutting the override blocks out of the
// same texts: what reading the tags, building runs and the line-level passes
// cost beyond the plain text.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ratio_report.hpp"
#include "types/caption/inline/parser.hpp"

namespace {

using tavik::types::caption::CaptionRenderStyle;
using tavik::types::caption::inline_tags::parse_ass_inline_text_at_with_wrap_style;

const std::vector<std::string>& cues() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> out;
        for (int i = 0; i < 1000; ++i) {
            std::string text = "{\\an8\\fad(200,300)\\clip(0,0,1920,900)}";
            if (i % 10 == 0) text += "{\\p1}m 0 0 l 100 0 100 100 0 100{\\p0}";
            text += "{\\k40}Cap{\\k35\\b1}tion {\\k50\\b0\\t(0,500,\\fscx120\\1c&H00FFFF&)}num{\\k30}ber ";
            text += std::to_string(i) + "\\Nthe quick {\\i1}brown{\\i0} fox jumps over the lazy dog";
            out.push_back(std::move(text));
        }
        return out;
    }();
    return texts;
}

void BM_ParseInline(benchmark::State& state) {
    const CaptionRenderStyle style;
    for (auto _ : state) {
        std::size_t runs = 0;
        for (const std::string& text : cues()) {
            runs += parse_ass_inline_text_at_with_wrap_style(text, style, {}, 0, 620, 2000, 1920, 1080).runs.size();
        }
        benchmark::DoNotOptimize(runs);
    }
}
BENCHMARK(BM_ParseInline);

// The reference: copy every character outside braces.
void BM_StripBlocks(benchmark::State& state) {
    for (auto _ : state) {
        std::size_t kept = 0;
        for (const std::string& text : cues()) {
            std::string plain;
            plain.reserve(text.size());
            bool inside = false;
            for (char c : text) {
                if (c == '{') {
                    inside = true;
                } else if (c == '}') {
                    inside = false;
                } else if (!inside) {
                    plain += c;
                }
            }
            kept += plain.size();
        }
        benchmark::DoNotOptimize(kept);
    }
}
BENCHMARK(BM_StripBlocks);

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv, {{"BM_ParseInline", "BM_StripBlocks", "inline parser / cutting the blocks out (1,000 cues)"}});
}
