#include "types/caption/inline/parser.hpp"

#include <algorithm>
#include <cmath>

#include "types/caption/inline/blocks.hpp"
#include "types/caption/inline/clip.hpp"
#include "types/caption/inline/drawing.hpp"
#include "types/caption/inline/fade.hpp"
#include "types/caption/inline/karaoke.hpp"
#include "types/caption/inline/run_builder.hpp"
#include "types/caption/inline/style/override_tags.hpp"
#include "types/caption/inline/transform.hpp"
#include "types/caption/inline/transform_timing.hpp"
#include "types/caption/inline/wrap.hpp"
#include "utils/saturating_cast.hpp"

namespace tavik::types::caption::inline_tags {

namespace {

using style::RunStyle;

constexpr double kDefaultPlayResX = 384;
constexpr double kDefaultPlayResY = 288;

double usable_axis(double value, double fallback) {
    return std::isfinite(value) && value > 0 ? value : fallback;
}

// The reference height of x/y rotations: the script's own height, at least
// 1 and finite in single precision (a NaN counts as too small).
float perspective_height(double play_res_y) {
    if (!(play_res_y >= 1)) return 1;
    return utils::narrow_saturating(play_res_y);
}

std::optional<CaptionAssClip> clip_region(std::string_view text, double res_x, double res_y,
                                          double at_ms, double duration_ms) {
    ClipTagState state = ClipTagState::whole_area(res_x, res_y);
    for (auto b = next_override_block(text, 0); b; b = next_override_block(text, b->close + 1)) {
        for (std::string_view token : top_level_override_tokens(b->body)) {
            apply_clip_token(token, state, 1, at_ms, duration_ms);
        }
    }
    if (!state.rect_set && !state.vector_drawing) return std::nullopt;
    CaptionAssClip clip{utils::narrow_saturating(res_x), utils::narrow_saturating(res_y), {}};
    if (state.rect_set) {
        clip.shapes.emplace_back(ClipRect{state.rect_inverse, utils::narrow_saturating(state.rect_x0),
                                          utils::narrow_saturating(state.rect_y0),
                                          utils::narrow_saturating(state.rect_x1),
                                          utils::narrow_saturating(state.rect_y1)});
    }
    if (state.vector_drawing) {
        clip.shapes.emplace_back(ClipDrawing{state.vector_inverse,
                                             static_cast<std::uint32_t>(state.vector_scale),
                                             std::move(*state.vector_drawing)});
    }
    return clip;
}

// One parse: the state the scan carries from tag to tag.
class Scan {
public:
    Scan(std::string_view text, const CaptionRenderStyle& render_style,
         std::span<const CaptionStyle> styles, std::uint8_t wrap_style, double at_ms,
         double duration_ms, double res_x, double res_y, float perspective)
        : text_(text),
          styles_(styles),
          default_style_(RunStyle::from_render_style(render_style)),
          base_(default_style_),
          builder_(default_style_, at_ms, perspective),
          soft_break_(wrap_style == 2 ? "\n" : " "),
          at_ms_(at_ms),
          duration_ms_(duration_ms),
          res_x_(utils::narrow_saturating(res_x)),
          res_y_(utils::narrow_saturating(res_y)) {}

    void run() {
        std::size_t at = 0;
        while (at < text_.size()) {
            const char c = text_[at];
            if (drawing_.drawing_mode() && c != '{') {
                const std::size_t end = std::min(text_.find('{', at), text_.size());
                push_drawing(text_.substr(at, end - at));
                at = end;
            } else if (c == '\\') {
                at = escape(at);
            } else if (c == '{') {
                const std::size_t close = text_.find('}', at + 1);
                if (close == std::string_view::npos) {
                    if (drawing_.drawing_mode()) {
                        push_drawing(text_.substr(at));
                    } else {
                        builder_.append(text_.substr(at));
                    }
                    return;
                }
                for (std::string_view token : top_level_override_tokens(text_.substr(at + 1, close - at - 1))) {
                    dispatch(token);
                }
                at = close + 1;
            } else {
                // Plain text up to the next byte that could mean something.
                const std::size_t end = std::min(text_.find_first_of("\\{", at + 1), text_.size());
                builder_.append(text_.substr(at, end - at));
                at = end;
            }
        }
    }

    // Closes what is open and hands over the text, the runs and the layout.
    void finish_into(ParsedAssInline& result) && {
        builder_.close_syllable();
        builder_.finish_span();
        result.origin = layout_.origin;
        result.placement = std::move(layout_.placement);
        result.alignment = layout_.alignment;
        auto built = std::move(builder_).take();
        result.text = std::move(built.text);
        result.runs = std::move(built.runs);
    }

private:
    std::size_t escape(std::size_t at) {
        if (at + 1 >= text_.size()) {
            builder_.append("\\");
            return at + 1;
        }
        switch (text_[at + 1]) {
            case 'N': builder_.append("\n"); break;
            case 'n': builder_.append(soft_break_); break;
            case 'h': builder_.append("\xC2\xA0"); break;  // U+00A0
            case '{': builder_.append("{"); break;
            case '}': builder_.append("}"); break;
            case '\\': builder_.append("\\"); break;
            default:
                // An unknown escape keeps its backslash; the character after it
                // is ordinary text and is taken by the next step.
                builder_.append("\\");
                return at + 1;
        }
        return at + 2;
    }

    void push_drawing(std::string_view commands) {
        builder_.push_drawing(CaptionAssDrawing{drawing_.scale, drawing_.baseline_offset, res_x_, res_y_,
                                                std::string(commands)});
    }

    void dispatch(std::string_view token) {
        const bool transform = is_transform_form(token);
        if (transform && valid_transform_prefix(token)) {
            // Drawing mode is not animated: \p inside \t acts at once.
            for (std::string_view inner : top_level_override_tokens(split_transform(token)->tags)) {
                apply_drawing_tag(inner, drawing_);
            }
        }
        if (apply_drawing_tag(token, drawing_)) return;
        if (const auto karaoke = parse_karaoke_tag(token)) {
            if (const auto* start = std::get_if<KaraokeStart>(&*karaoke)) {
                builder_.close_syllable();
                karaoke_clock_ = start->start_ms;
            } else {
                const auto& span = std::get<KaraokeSpan>(*karaoke);
                builder_.open_syllable(span.mode, karaoke_clock_, span.duration_ms);
                karaoke_clock_ += span.duration_ms;
            }
            return;
        }
        if (apply_layout_tag(token, layout_)) return;
        RunStyle working = builder_.current();
        if (transform) {
            apply_transform_tag(token, working, default_style_, base_, styles_, at_ms_, duration_ms_);
        } else if (!style::apply_override_tag(token, working, default_style_, base_, styles_)) {
            return;
        }
        builder_.set_style(std::move(working));
    }

    std::string_view text_;
    std::span<const CaptionStyle> styles_;
    const RunStyle default_style_;
    RunStyle base_;
    RunBuilder builder_;
    InlineLayout layout_;
    DrawingTagState drawing_;
    double karaoke_clock_ = 0;
    std::string_view soft_break_;
    double at_ms_;
    double duration_ms_;
    float res_x_;
    float res_y_;
};

}  // namespace

bool valid_transform_prefix(std::string_view token) {
    const auto parts = split_transform(token);
    return parts && parse_transform_parameters(parts->parameters).has_value();
}

ParsedAssInline parse_ass_inline_text_at_with_wrap_style(std::string_view text,
                                                         const CaptionRenderStyle& render_style,
                                                         std::span<const CaptionStyle> styles,
                                                         std::uint8_t wrap_style, double at_ms,
                                                         double duration_ms, double play_res_x,
                                                         double play_res_y) {
    const double res_x = usable_axis(play_res_x, kDefaultPlayResX);
    const double res_y = usable_axis(play_res_y, kDefaultPlayResY);

    ParsedAssInline result;
    result.wrap_style = resolve_ass_wrap_style(text, wrap_style);
    if (const auto fade = find_ass_fade(text)) result.fade_alpha = fade_alpha_at(*fade, at_ms, duration_ms);
    result.clip = clip_region(text, res_x, res_y, at_ms, duration_ms);

    Scan scan(text, render_style, styles, result.wrap_style, at_ms, duration_ms, res_x, res_y,
              perspective_height(play_res_y));
    scan.run();
    std::move(scan).finish_into(result);
    return result;
}

}  // namespace tavik::types::caption::inline_tags
