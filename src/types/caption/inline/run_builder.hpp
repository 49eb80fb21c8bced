#pragma once
// Collects the plain text of one caption line and cuts it into styled runs
// (UTF-16 offsets) at style changes, karaoke syllables and drawings. A run
// is made only where the style differs from the line's default, inside a
// syllable, or for a drawing (one U+FFFC in the text).
//
//   RunBuilder b(default_style, /*time_ms=*/600, /*perspective_play_res_y=*/288);
//   b.append("a");
//   b.set_style(bold);     // "a" is default style: no run
//   b.append("b");
//   b.finish_span();       // one bold run, start 1, length 1

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "types/caption/inline/style/run_style.hpp"
#include "types/caption/text_run.hpp"

namespace tavik::types::caption::inline_tags {

// UTF-16 code units of UTF-8 text, told by lead bytes (four-byte sequences
// are surrogate pairs), saturating at the 32-bit limit.
std::uint32_t utf16_length(std::string_view utf8);

inline constexpr std::uint8_t kNoSyllable = 255;

class RunBuilder {
public:
    RunBuilder(style::RunStyle default_style, double time_ms, float perspective_play_res_y);

    // Appending never emits a run.
    void append(std::string_view utf8);

    // A style equal to the current one changes nothing; otherwise the pending
    // span is emitted under the old style.
    void set_style(style::RunStyle style);
    // Emits the pending span when it is not empty and either a syllable is
    // open or the style is not the default. Leaves the span's start alone.
    void finish_span();
    // Closes the open syllable (or emits the pending span) and opens one at
    // the current end of the text.
    void open_syllable(CaptionKaraokeMode mode, double start_ms, double duration_ms);
    // Gives every run of the open syllable the syllable's whole length.
    void close_syllable();
    // One U+FFFC carrying the drawing; a drawing always ends its syllable.
    void push_drawing(CaptionAssDrawing drawing);

    const style::RunStyle& current() const { return current_; }
    const std::string& text() const { return text_; }
    const std::vector<CaptionTextRun>& runs() const { return runs_; }
    std::uint32_t length_utf16() const { return length_; }
    bool syllable_open() const { return karaoke_mode_ != kNoSyllable; }

    struct Built {
        std::string text;
        std::vector<CaptionTextRun> runs;
    };
    Built take() && { return {std::move(text_), std::move(runs_)}; }

private:
    float karaoke_progress() const;
    std::optional<CaptionKaraoke> open_karaoke() const;
    CaptionTextRun run_of_current(std::uint32_t start, std::uint32_t length) const;

    style::RunStyle default_style_;
    style::RunStyle current_;
    std::string text_;
    std::uint32_t length_ = 0;  // UTF-16 units of text_, kept as text is appended
    std::vector<CaptionTextRun> runs_;
    double karaoke_start_ = 0;
    double karaoke_duration_ = 0;
    std::uint32_t karaoke_word_start_ = 0;
    std::uint8_t karaoke_mode_ = kNoSyllable;  // a CaptionKaraokeMode while open
    double time_ = 0;
    std::uint32_t span_start_ = 0;
    float perspective_play_res_y_ = 1;
};

}  // namespace tavik::types::caption::inline_tags
