#include "types/caption/inline/run_builder.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace tavik::types::caption::inline_tags {

namespace {

constexpr std::string_view kObjectReplacement = "\xEF\xBF\xBC";  // U+FFFC

std::uint32_t add_saturating(std::uint32_t a, std::uint64_t b) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(a + b, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

std::uint32_t utf16_length(std::string_view utf8) {
    std::uint64_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 || (byte >= 0xC0 && byte <= 0xEF)) {
            units += 1;
        } else if (byte >= 0xF0) {
            units += 2;
        }
    }
    return add_saturating(0, units);
}

RunBuilder::RunBuilder(style::RunStyle default_style, double time_ms, float perspective_play_res_y)
    : default_style_(std::move(default_style)),
      current_(default_style_),
      time_(time_ms),
      perspective_play_res_y_(perspective_play_res_y) {}

void RunBuilder::append(std::string_view utf8) {
    text_.append(utf8);
    length_ = add_saturating(length_, utf16_length(utf8));
}

void RunBuilder::set_style(style::RunStyle style) {
    if (style == current_) return;
    finish_span();
    current_ = std::move(style);
    span_start_ = length_;
}

float RunBuilder::karaoke_progress() const {
    double progress = 0;
    if (karaoke_mode_ == static_cast<std::uint8_t>(CaptionKaraokeMode::Sweep)) {
        if (time_ < karaoke_start_) {
            progress = 0;
        } else if (karaoke_duration_ <= 0 || time_ >= karaoke_start_ + karaoke_duration_) {
            progress = 1;
        } else {
            progress = (time_ - karaoke_start_) / karaoke_duration_;
        }
    } else {
        progress = time_ >= karaoke_start_ ? 1 : 0;
    }
    // Clocks pushed to infinity by huge \k values can meet as NaN, which no
    // run may carry: it counts as not yet sung.
    if (!(progress >= 0)) return 0;
    return static_cast<float>(std::min(progress, 1.0));
}

std::optional<CaptionKaraoke> RunBuilder::open_karaoke() const {
    if (!syllable_open()) return std::nullopt;
    return CaptionKaraoke{
        .mode = static_cast<CaptionKaraokeMode>(karaoke_mode_),
        .progress = karaoke_progress(),
        .word_start_utf16 = karaoke_word_start_,
        .word_length_utf16 = 0,
        .secondary_color = current_.secondary_color,
    };
}

CaptionTextRun RunBuilder::run_of_current(std::uint32_t start, std::uint32_t length) const {
    CaptionTextRun run = style::RunStyle(current_).into_run(default_style_, start, length, open_karaoke());
    if (run.rotation_x || run.rotation_y) run.perspective_play_res_y = perspective_play_res_y_;
    return run;
}

void RunBuilder::finish_span() {
    if (span_start_ >= length_) return;
    if (!syllable_open() && current_ == default_style_) return;
    runs_.push_back(run_of_current(span_start_, length_ - span_start_));
}

void RunBuilder::open_syllable(CaptionKaraokeMode mode, double start_ms, double duration_ms) {
    if (syllable_open()) {
        close_syllable();
    } else {
        finish_span();
    }
    karaoke_start_ = start_ms;
    karaoke_duration_ = duration_ms;
    karaoke_word_start_ = length_;
    karaoke_mode_ = static_cast<std::uint8_t>(mode);
    span_start_ = length_;
}

void RunBuilder::close_syllable() {
    if (!syllable_open()) return;
    const std::uint32_t word_start = karaoke_word_start_;
    finish_span();
    const std::uint32_t word_length = length_ >= word_start ? length_ - word_start : 0;
    // The syllable's runs are the last ones: none of them starts before it.
    for (auto run = runs_.rbegin(); run != runs_.rend() && run->start_utf16 >= word_start; ++run) {
        if (run->karaoke && run->karaoke->word_start_utf16 == word_start) {
            run->karaoke->word_length_utf16 = word_length;
        }
    }
    karaoke_mode_ = kNoSyllable;
    span_start_ = length_;
}

void RunBuilder::push_drawing(CaptionAssDrawing drawing) {
    const std::uint32_t at = length_;
    if (syllable_open() && karaoke_word_start_ < at) close_syllable();
    finish_span();
    append(kObjectReplacement);
    CaptionTextRun run = run_of_current(at, 1);
    run.ass_drawing = std::move(drawing);
    runs_.push_back(std::move(run));
    span_start_ = add_saturating(at, 1);
    close_syllable();
}

}  // namespace tavik::types::caption::inline_tags
