// The hashing form of a caption clip's run list (its compact text streamed
// into BLAKE3, as the frame descriptor feeds it) against writing the compact
// text to a buffer and hashing that: 1,000 karaoke runs with their styles,
// every tenth a drawing.

#include <vector>

#include "hash_form_bench.hpp"
#include "types/caption/text_run.hpp"

namespace {

using tavik::types::caption::CaptionAssDrawing;
using tavik::types::caption::CaptionKaraoke;
using tavik::types::caption::CaptionKaraokeMode;
using tavik::types::caption::CaptionTextRun;

const std::vector<CaptionTextRun>& runs() {
    static const std::vector<CaptionTextRun> list = [] {
        std::vector<CaptionTextRun> out;
        out.reserve(1'000);
        for (std::uint32_t i = 0; i < 1'000; ++i) {
            CaptionTextRun r{
                .start_utf16 = i * 4,
                .length_utf16 = 3,
                .font_family = "Noto Sans",
                .font_size = 48.0F + static_cast<float>(i % 5) * 0.5F,
                .font_color = i % 2 == 0 ? "#FFFFFF" : "#FFD70080",
                .bold = i % 3 == 0,
            };
            r.outline_color = "#000000";
            r.outline_width = 2.5F;
            r.karaoke = CaptionKaraoke{CaptionKaraokeMode::Sweep, static_cast<float>(i % 7) / 7.0F,
                                       i * 4, 3, "#0000FF"};
            if (i % 10 == 0) {
                r.length_utf16 = 1;
                r.ass_drawing = CaptionAssDrawing{1, 0, 1920, 1080, "m 0 0 l 100 0 100 100 0 100"};
            }
            out.push_back(std::move(r));
        }
        return out;
    }();
    return list;
}

}  // namespace

int main(int argc, char** argv) {
    return tavik::bench::run_hash_form_bench<runs>(
        argc, argv, "hashing form / compact text then BLAKE3 (1,000 caption text runs)");
}
