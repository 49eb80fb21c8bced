#include "types/caption/projection/margin_layout.hpp"

#include <cmath>

#include "types/caption/cue.hpp"
#include "types/caption/style.hpp"

namespace tavik::types::caption::projection::margin_layout {
namespace {

enum class Column : std::uint8_t { Left, Center, Right };
enum class Row : std::uint8_t { Bottom, Middle, Top };

// Alignments are declared in numpad order, bottom row first.
Column column_of(AssAlignment a) { return static_cast<Column>(static_cast<int>(a) % 3); }
Row row_of(AssAlignment a) { return static_cast<Row>(static_cast<int>(a) / 3); }

double clamp_percent(double v) {
    if (v < 0) return 0;
    if (v > 100) return 100;
    return v;
}

double refined(std::int32_t whole, const std::optional<double>& exact) {
    if (exact && std::abs(*exact - whole) <= 0.5) return *exact;
    return whole;
}

}  // namespace

MarginLayout default_layout(AssAlignment alignment) {
    static constexpr double kX[] = {10, 50, 90};
    static constexpr double kY[] = {85, 50, 10};
    static constexpr clip::TextAlign kAlign[] = {clip::TextAlign::Left, clip::TextAlign::Center,
                                                 clip::TextAlign::Right};
    const auto column = static_cast<int>(column_of(alignment));
    return MarginLayout{kX[column], kY[static_cast<int>(row_of(alignment))], kAlign[column]};
}

float vertical_anchor(AssAlignment alignment) {
    switch (row_of(alignment)) {
        case Row::Bottom:
            return 1.0f;
        case Row::Middle:
            return 0.5f;
        case Row::Top:
            break;
    }
    return 0.0f;
}

double cue_left_margin(const CaptionCue& cue) { return refined(cue.margin_l.value_or(0), cue.margin_l_exact); }

double cue_vertical_margin(const CaptionCue& cue) { return refined(cue.margin_v.value_or(0), cue.margin_v_exact); }

MarginLayout layout_for(AssAlignment alignment, const CaptionCue& cue, const CaptionStyle* style,
                        bool cue_margins_in_script_pixels, bool style_margins_in_script_pixels,
                        double play_res_x, double play_res_y) {
    MarginLayout layout = default_layout(alignment);
    const auto cue_x = [&](double m) { return margin_percent(m, cue_margins_in_script_pixels, play_res_x); };
    const auto cue_y = [&](double m) { return margin_percent(m, cue_margins_in_script_pixels, play_res_y); };
    const auto style_x = [&](double m) { return margin_percent(m, style_margins_in_script_pixels, play_res_x); };
    const auto style_y = [&](double m) { return margin_percent(m, style_margins_in_script_pixels, play_res_y); };

    if (cue.margin_l) {
        layout.x = clamp_percent(cue_x(cue_left_margin(cue)));
    } else if (cue.margin_r) {
        layout.x = clamp_percent(100 - cue_x(*cue.margin_r));
    } else if (style != nullptr) {
        switch (column_of(alignment)) {
            case Column::Left:
                layout.x = clamp_percent(style_x(style->margin_l));
                break;
            case Column::Right:
                layout.x = clamp_percent(100 - style_x(style->margin_r));
                break;
            case Column::Center:
                break;
        }
    }

    if (cue.margin_v) {
        layout.y = clamp_percent(100 - cue_y(cue_vertical_margin(cue)));
    } else if (style != nullptr) {
        switch (row_of(alignment)) {
            case Row::Top:
                layout.y = clamp_percent(style_y(style->margin_v));
                break;
            case Row::Bottom:
                layout.y = clamp_percent(100 - style_y(style->margin_v));
                break;
            case Row::Middle:
                break;
        }
    }
    return layout;
}

}  // namespace tavik::types::caption::projection::margin_layout
