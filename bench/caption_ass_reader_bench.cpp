// The ASS reader over a 100,000-event script against libass reading the
// same text in memory, as a player loads it. Both keep every event; ours
// also builds caption cues, layers and styles with fresh ids.

#include <ass/ass.h>

#include <cstdarg>
#include <string>

#include <benchmark/benchmark.h>

#include "caption/ass/parse.hpp"
#include "ratio_report.hpp"

namespace {

// Three styles, events over four layers with override tags, names, margins
// and the odd comment, as a typeset episode reads.
const std::string& script() {
    static const std::string text = [] {
        std::string out =
            "[Script Info]\nTitle: bench\nScriptType: v4.00+\nPlayResX: 1920\nPlayResY: 1080\nWrapStyle: 0\n\n"
            "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, "
            "Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
            "Alignment, MarginL, MarginR, MarginV, Encoding\n"
            "Style: Default,Arial,48,&H00FFFFFF,&H000000FF,&H00000000,&H7F000000,0,0,0,0,100,100,0,0,1,2,1,2,40,40,30,1\n"
            "Style: Sign,DejaVu Sans,36,&H0000FFFF,&H000000FF,&H00202020,&H00000000,-1,0,0,0,100,100,0.5,0,1,1.5,0,8,"
            "10,10,10,1\n"
            "Style: Song,Times New Roman,40,&H00FFE0C0,&H000000FF,&H00400000,&H80000000,0,-1,0,0,95,100,0,0,1,2,2,2,"
            "60,60,20,1\n\n"
            "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
        const char* styles[] = {"Default", "Sign", "Song"};
        char line[512];
        for (int i = 0; i < 100'000; ++i) {
            const int start = i * 150;  // hundredths
            const int end = start + 220;
            const int n = std::snprintf(
                line, sizeof line,
                "%s: %d,%d:%02d:%02d.%02d,%d:%02d:%02d.%02d,%s,%s,0,0,%d,,{\\pos(%d,%d)\\c&H%06X&}Line %d of "
                "the episode, with a comma\\Nand a second row\n",
                i % 50 == 0 ? "Comment" : "Dialogue", i % 4, start / 360000, start / 6000 % 60, start / 100 % 60,
                start % 100, end / 360000, end / 6000 % 60, end / 100 % 60, end % 100, styles[i % 3],
                i % 7 == 0 ? "Narrator" : "", i % 5 == 0 ? 20 : 0, 960 + i % 100, 540 + i % 50,
                (i * 2654435761U) & 0xFFFFFF, i);
            out.append(line, static_cast<std::size_t>(n));
        }
        return out;
    }();
    return text;
}

void BM_AssReader(benchmark::State& state) {
    const std::string& text = script();
    for (auto _ : state) {
        auto file = tavik::caption::ass::parse_ass_text("bench", text);
        if (!file) {
            state.SkipWithError(file.error().to_string().c_str());
            break;
        }
        benchmark::DoNotOptimize(file->layers.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_LibassReadMemory(benchmark::State& state) {
    ASS_Library* library = ass_library_init();
    ass_set_message_cb(library, [](int, const char*, va_list, void*) {}, nullptr);
    const std::string& text = script();
    for (auto _ : state) {
        // libass may change the buffer it reads, so each round reads a fresh
        // copy, made outside the timing.
        state.PauseTiming();
        std::string copy = text;
        state.ResumeTiming();
        ASS_Track* track = ass_read_memory(library, copy.data(), copy.size(), nullptr);
        if (track == nullptr) {
            state.SkipWithError("libass read nothing");
            break;
        }
        benchmark::DoNotOptimize(track->events);
        ass_free_track(track);
    }
    ass_library_done(library);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_AssReader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibassReadMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_with_ratios(
        argc, argv,
        {{"BM_AssReader", "BM_LibassReadMemory",
          "ASS reader / libass ass_read_memory (100,000 events, same text)"}});
}
