#include "bridge/from_ast_caption.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "bridge/bridge_support.hpp"
#include "bridge/text_motion.hpp"
#include "bridge/to_ast_caption.hpp"
#include "types/caption/caption_color.hpp"
#include "utils/saturating_cast.hpp"

namespace tavik::bridge {

namespace ast = taviklang::ast;
namespace cap = types::caption;

namespace {

enum class Row { Bottom, Middle, Top };

Row row_of(cap::AssAlignment a) {
    const int index = static_cast<int>(a);
    return index < 3 ? Row::Bottom : index < 6 ? Row::Middle : Row::Top;
}

// AssAlignment is declared bottom row first, left to right within a row.
cap::AssAlignment alignment_of(Row row, ast::TextAlign column) {
    const int column_index = column == ast::TextAlign::Left ? 0 : column == ast::TextAlign::Right ? 2 : 1;
    return static_cast<cap::AssAlignment>(static_cast<int>(row) * 3 + column_index);
}

// A percentage as written, or pixels held to 0..100.
double position_number(const ast::DimensionValue& value) {
    if (value.unit == ast::DimensionValue::Unit::Percent) return value.value;
    return std::clamp(value.value, 0.0, 100.0);
}

std::int32_t round_to_i32(double value) {
    return utils::truncate_saturating<std::int32_t>(std::round(value));
}

bool is_whole(double value) { return std::isfinite(value) && std::trunc(value) == value; }

types::Time model_time(const ast::Duration& d) { return types::Time::from_rational(d.time.num, d.time.den); }

cap::CaptionFormat model_format(const std::optional<ast::CaptionBlockFormat>& format) {
    if (format == ast::CaptionBlockFormat::Webvtt) return cap::CaptionFormat::Vtt;
    if (format == ast::CaptionBlockFormat::Ass) return cap::CaptionFormat::Ass;
    return cap::CaptionFormat::Srt;
}

bool same_look(const cap::CaptionStyle& a, const cap::CaptionStyle& b) {
    cap::CaptionStyle b_as_a = b;
    b_as_a.id = a.id;
    b_as_a.name = a.name;
    return a == b_as_a;
}

std::string style_name(const cap::CaptionStyle& style) {
    return style.font_family + " " + std::to_string(style.font_size) + "px";
}

}  // namespace

void apply_text_style(cap::CaptionStyle& style, const ast::TextStyle& text) {
    if (text.size) {
        // NaN and negative sizes saturate to 0 and are then raised to 1.
        style.font_size = std::max(utils::truncate_saturating<std::uint32_t>(std::round(*text.size)), 1U);
    }
    if (text.color) style.primary_color = cap::rgba_to_ass_hex(*text.color);
    if (text.stroke) {
        if (text.stroke->color) style.outline_color = cap::rgba_to_ass_hex(*text.stroke->color);
        if (text.stroke->width) style.outline = utils::narrow_saturating(*text.stroke->width);
    }
    if (text.shadow && text.shadow->offset_x) {
        const double x = *text.shadow->offset_x;
        if (const auto& y = text.shadow->offset_y) {
            style.shadow = utils::narrow_saturating(std::hypot(x, *y) / kSqrt2);
            double degrees = std::atan2(x, -*y) * 180.0 / kPi;
            degrees = std::fmod(degrees, 360.0);
            if (degrees < 0) degrees += 360.0;
            style.shadow_angle = utils::narrow_saturating(degrees);
        } else {
            style.shadow = utils::narrow_saturating(x);
        }
    }
    if (text.background) {
        if (text.background->color) style.back_color = cap::rgba_to_ass_hex(*text.background->color);
        if (text.background->radius) {
            style.box_radius = utils::narrow_saturating(std::max(*text.background->radius, 0.0));
        }
    }
    if (!text.extra_strokes.empty()) {
        style.extra_outlines.clear();
        for (const ast::TextStroke& stroke : text.extra_strokes) {
            style.extra_outlines.push_back(types::clip::TextStroke{
                cap::rgba_to_ass_hex(stroke.color.value_or("#000000")), std::max(stroke.width.value_or(0.0), 0.0),
                types::clip::StrokePosition::Outer});
        }
    }
    if (auto motion = motion_from_ast(text.motion)) style.motion = std::move(*motion);
    if (text.letter_spacing) style.spacing = utils::narrow_saturating(*text.letter_spacing);
    if (text.bold) style.bold = *text.bold;
    if (text.italic) style.italic = *text.italic;
    if (text.underline) style.underline = *text.underline;
    if (text.strikeout) style.strikeout = *text.strikeout;
}

cap::CaptionCue cue_from_entry(const ast::CaptionEntry& entry, std::vector<cap::CaptionStyle>& styles) {
    cap::CaptionCue cue = cap::CaptionCue::create(model_time(entry.start), model_time(entry.end), entry.text);
    if (!entry.entry_style) return cue;
    const ast::CaptionEntryStyle& own = *entry.entry_style;

    if (own.position_x) {
        const double v = position_number(*own.position_x);
        cue.margin_l = round_to_i32(v);
        if (!is_whole(v)) cue.margin_l_exact = v;
    }
    if (own.position_y) {
        const double w = 100.0 - position_number(*own.position_y);
        cue.margin_v = round_to_i32(w);
        if (!is_whole(w)) cue.margin_v_exact = w;
    } else if (own.margin_v) {
        cue.margin_v = utils::truncate_saturating<std::int32_t>(static_cast<double>(*own.margin_v));
    }

    if (own.style != ast::TextStyle{} && !styles.empty()) {
        cap::CaptionStyle look = styles.front();
        look.id = utils::Uuid::v4();
        apply_text_style(look, own.style);
        if (own.style.text_align) look.alignment = alignment_of(row_of(look.alignment), *own.style.text_align);
        look.name = style_name(look);
        const auto same = std::find_if(styles.begin(), styles.end(),
                                       [&](const cap::CaptionStyle& s) { return same_look(s, look); });
        if (same != styles.end()) {
            cue.style_id = same->id;
        } else {
            cue.style_id = look.id;
            styles.push_back(std::move(look));
        }
    }
    return cue;
}

cap::CaptionDocument document_from_block(const ast::CaptionBlock& block) {
    cap::CaptionDocument document = cap::CaptionDocument::create(block.name.value_or("Captions"));
    if (block.id) {
        if (const auto id = utils::Uuid::parse(*block.id)) document.id = *id;
    }

    cap::CaptionStyle base = cap::default_caption("Default");
    apply_text_style(base, block.style);
    if (block.margin_v) base.margin_v = utils::truncate_saturating<std::int32_t>(static_cast<double>(*block.margin_v));

    Row row = row_of(base.alignment);
    if (block.position_y) {
        const double v = position_number(*block.position_y);
        row = v <= 33 ? Row::Top : v <= 66 ? Row::Middle : Row::Bottom;
    }
    base.alignment = alignment_of(row, block.style.text_align.value_or(caption_column(base.alignment)));

    document.styles = {std::move(base)};
    std::vector<cap::CaptionCue> cues;
    cues.reserve(block.entries.size());
    for (const ast::CaptionEntry& entry : block.entries) cues.push_back(cue_from_entry(entry, document.styles));

    for (cap::CaptionFile& file : document.files) {
        if (!document.active_file_id || file.id != *document.active_file_id) continue;
        file.language = block.lang;
        file.source_format = model_format(block.format);
        if (!file.layers.empty()) file.layers.front().cues = std::move(cues);
        break;
    }
    return document;
}

}  // namespace tavik::bridge
