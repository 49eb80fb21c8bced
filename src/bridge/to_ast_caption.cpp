#include "bridge/to_ast_caption.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "bridge/bridge_support.hpp"
#include "bridge/sequence_rate.hpp"
#include "bridge/text_motion.hpp"
#include "types/caption/caption_color.hpp"
#include "utils/text.hpp"

namespace tavik::bridge {

namespace ast = taviklang::ast;
namespace cap = types::caption;

namespace {

// Single-precision style values that differ by no more than this are equal.
constexpr float kStyleFloatEpsilon = 1.1920929e-7F;

bool floats_differ(float a, float b) { return std::fabs(a - b) > kStyleFloatEpsilon; }

bool is_middle(cap::AssAlignment a) {
    return a == cap::AssAlignment::MiddleLeft || a == cap::AssAlignment::MiddleCenter ||
           a == cap::AssAlignment::MiddleRight;
}
bool is_top(cap::AssAlignment a) {
    return a == cap::AssAlignment::TopLeft || a == cap::AssAlignment::TopCenter ||
           a == cap::AssAlignment::TopRight;
}

bool extra_outlines_differ(const std::vector<types::clip::TextStroke>& a,
                           const std::vector<types::clip::TextStroke>& b) {
    if (a.size() != b.size()) return true;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].width != b[i].width || a[i].color != b[i].color || a[i].position != b[i].position) {
            return true;
        }
    }
    return false;
}

using MotionStep = std::optional<types::clip::TextMotionStep>;
MotionStep enter_of(const cap::CaptionStyle& s) { return s.motion ? s.motion->enter : MotionStep{}; }
MotionStep emphasis_of(const cap::CaptionStyle& s) { return s.motion ? s.motion->emphasis : MotionStep{}; }
MotionStep exit_of(const cap::CaptionStyle& s) { return s.motion ? s.motion->exit : MotionStep{}; }

// The exact margin when it refines the whole one, else the whole one.
double chosen_margin(std::int32_t whole, const std::optional<double>& exact) {
    if (exact && std::fabs(*exact - static_cast<double>(whole)) <= 0.5) return *exact;
    return static_cast<double>(whole);
}

std::optional<ast::CaptionEntryStyle> entry_style_of(const cap::CaptionCue& cue,
                                                     const cap::CaptionDocument& document) {
    ast::CaptionEntryStyle entry;
    bool any = false;
    if (cue.margin_l || cue.margin_v) {
        if (cue.margin_l) {
            entry.position_x = ast::DimensionValue::percent(chosen_margin(*cue.margin_l, cue.margin_l_exact));
        }
        if (cue.margin_v) {
            entry.position_y =
                ast::DimensionValue::percent(100.0 - chosen_margin(*cue.margin_v, cue.margin_v_exact));
        }
        any = true;
    }
    if (!document.styles.empty() && cue.style_id) {
        const auto style = std::find_if(document.styles.begin(), document.styles.end(),
                                        [&](const cap::CaptionStyle& s) { return s.id == *cue.style_id; });
        if (style != document.styles.end() && style != document.styles.begin()) {
            entry.style = style_diff(*style, document.styles.front());
            if (entry.style != ast::TextStyle{}) any = true;
        }
    }
    if (!any) return std::nullopt;
    return entry;
}

std::optional<ast::CaptionBlockFormat> block_format(cap::CaptionFormat format) {
    switch (format) {
        case cap::CaptionFormat::Vtt: return ast::CaptionBlockFormat::Webvtt;
        case cap::CaptionFormat::Ass: return ast::CaptionBlockFormat::Ass;
        case cap::CaptionFormat::Srt:
        case cap::CaptionFormat::Sbv: return ast::CaptionBlockFormat::Srt;
    }
    return ast::CaptionBlockFormat::Srt;
}

}  // namespace

ast::TextAlign caption_column(cap::AssAlignment alignment) {
    switch (alignment) {
        case cap::AssAlignment::BottomLeft:
        case cap::AssAlignment::MiddleLeft:
        case cap::AssAlignment::TopLeft: return ast::TextAlign::Left;
        case cap::AssAlignment::BottomRight:
        case cap::AssAlignment::MiddleRight:
        case cap::AssAlignment::TopRight: return ast::TextAlign::Right;
        default: return ast::TextAlign::Center;
    }
}

ast::TextStroke extra_outline_to_ast(const types::clip::TextStroke& outline) {
    return ast::TextStroke{cap::ass_hex_to_rgba(outline.color), outline.width, ast::StrokePosition::Outer};
}

ast::TextStyle style_diff(const cap::CaptionStyle& style, const cap::CaptionStyle& base) {
    ast::TextStyle out;
    if (style.font_size != base.font_size) out.size = static_cast<double>(style.font_size);
    if (style.primary_color != base.primary_color) out.color = cap::ass_hex_to_rgba(style.primary_color);
    if (floats_differ(style.spacing, base.spacing)) out.letter_spacing = style.spacing;
    if (style.bold != base.bold) out.bold = style.bold;
    if (style.italic != base.italic) out.italic = style.italic;
    if (style.underline != base.underline) out.underline = style.underline;
    if (style.strikeout != base.strikeout) out.strikeout = style.strikeout;
    if (style.alignment != base.alignment) out.text_align = caption_column(style.alignment);

    const bool outline_colours_differ = style.outline_color != base.outline_color;
    const bool outline_widths_differ = floats_differ(style.outline, base.outline);
    if (outline_colours_differ || outline_widths_differ) {
        ast::TextStroke stroke;
        if (outline_colours_differ) stroke.color = cap::ass_hex_to_rgba(style.outline_color);
        if (outline_widths_differ) stroke.width = style.outline;
        out.stroke = stroke;
    }

    if (extra_outlines_differ(style.extra_outlines, base.extra_outlines)) {
        for (const types::clip::TextStroke& outline : style.extra_outlines) {
            out.extra_strokes.push_back(extra_outline_to_ast(outline));
        }
    }

    if (floats_differ(style.shadow, base.shadow) || style.shadow_angle != base.shadow_angle) {
        ast::TextShadow shadow;
        const double distance = style.shadow;
        if (style.shadow_angle) {
            const double theta = static_cast<double>(*style.shadow_angle) * kPi / 180.0;
            shadow.offset_x = distance * kSqrt2 * std::sin(theta);
            shadow.offset_y = -distance * kSqrt2 * std::cos(theta);
        } else {
            shadow.offset_x = distance;
        }
        out.shadow = shadow;
    }

    const bool radii_differ = floats_differ(style.box_radius, base.box_radius);
    if (style.back_color != base.back_color || radii_differ) {
        ast::TextBackground background;
        background.color = cap::ass_hex_to_rgba(style.back_color);
        if (radii_differ) background.radius = style.box_radius;
        out.background = background;
    }

    if (enter_of(style) != enter_of(base) || emphasis_of(style) != emphasis_of(base) ||
        exit_of(style) != exit_of(base)) {
        if (style.motion) out.motion = motion_to_ast(*style.motion);
    }
    return out;
}

ast::CaptionBlock document_to_block(const cap::CaptionDocument& document) {
    ast::CaptionBlock block;
    block.name = document.name;
    block.id = document.id.to_string();

    if (const cap::CaptionFile* file = document.active_file()) {
        block.lang = file->language;
        block.format = block_format(file->source_format);

        std::vector<const cap::CaptionLayer*> layers;
        for (const cap::CaptionLayer& layer : file->layers) {
            if (layer.visible) layers.push_back(&layer);
        }
        std::stable_sort(layers.begin(), layers.end(),
                         [](const auto* a, const auto* b) { return a->z_index < b->z_index; });

        for (const cap::CaptionLayer* layer : layers) {
            std::vector<const cap::CaptionCue*> cues;
            for (const cap::CaptionCue& cue : layer->cues) {
                if (cue.is_dialogue && !utils::trim_unicode_space(cue.text).empty()) cues.push_back(&cue);
            }
            // Reduced times with a positive denominator: no NaN, no -0, so
            // `<` is the total order here.
            std::stable_sort(cues.begin(), cues.end(), [](const auto* a, const auto* b) {
                return a->start.to_seconds() < b->start.to_seconds();
            });
            for (const cap::CaptionCue* cue : cues) {
                block.entries.push_back(ast::CaptionEntry{time_to_ast(cue->start), time_to_ast(cue->end),
                                                          cue->text, entry_style_of(*cue, document)});
            }
        }
    }

    if (!document.styles.empty()) {
        const cap::CaptionStyle& first = document.styles.front();
        const cap::CaptionStyle builtin = cap::default_caption("Default");
        block.style = style_diff(first, builtin);
        if (first.margin_v != builtin.margin_v) {
            block.margin_v = static_cast<std::uint32_t>(std::max<std::int32_t>(first.margin_v, 0));
        }
        if (first.alignment != builtin.alignment) {
            if (is_middle(first.alignment)) block.position_y = ast::DimensionValue::percent(50);
            else if (is_top(first.alignment)) block.position_y = ast::DimensionValue::percent(10);
        }
    }
    return block;
}

}  // namespace tavik::bridge
