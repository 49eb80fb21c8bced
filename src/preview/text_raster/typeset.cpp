#include "preview/text_raster/typeset.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <hb.h>
#include <pango/pangocairo.h>

namespace tavik::preview::text_raster {

namespace {

constexpr double kUnit = PANGO_SCALE;

// A one-line layout of the string's part `range`. Lines take the base
// direction of their paragraph; the paragraph itself (`rtl` absent) takes
// that of its first strong character, as FriBidi reads it, left to right
// when it has none.
LayoutPtr make_layout(const AttrString& string, Utf16Range range, std::optional<bool> rtl) {
    PangoContext* context = new_text_context();
    pango_context_set_base_dir(context, rtl.value_or(false) ? PANGO_DIRECTION_RTL : PANGO_DIRECTION_LTR);
    LayoutPtr layout(pango_layout_new(context));
    g_object_unref(context);
    pango_layout_set_auto_dir(layout.get(), !rtl.has_value());
    // Every line is one Pango line, whatever separators it holds.
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    if (const TextFont* font = string.font_at(range.start)) {
        pango_layout_set_font_description(layout.get(), font->description.get());
    }
    const std::uint32_t from = string.index().byte_of(range.start);
    const std::uint32_t to = string.index().byte_of(range.end);
    pango_layout_set_text(layout.get(), string.text().data() + from, int(to - from));
    PangoAttrList* attributes = string.pango_attributes(range);
    pango_layout_set_attributes(layout.get(), attributes);
    pango_attr_list_unref(attributes);
    return layout;
}

void set_source(cairo_t* cr, const Rgba& c) { cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha); }

}  // namespace

void PangoLayoutDone::operator()(PangoLayout* layout) const { g_object_unref(layout); }

TextLine::TextLine(std::shared_ptr<const AttrString> string, Utf16Range range, bool rtl)
    : string_(std::move(string)), range_(range) {
    layout_ = make_layout(*string_, range_, rtl);
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout_.get(), 0);
    if (line == nullptr) return;
    PangoRectangle logical;
    pango_layout_line_get_extents(line, nullptr, &logical);
    width = logical.width / kUnit;
    ascent = -logical.y / kUnit;
    descent = (logical.height + logical.y) / kUnit;

    const std::uint32_t base = string_->index().byte_of(range_.start);
    double x = 0;
    for (GSList* node = line->runs; node != nullptr; node = node->next) {
        auto* item = static_cast<PangoGlyphItem*>(node->data);
        GlyphRun run;
        run.item = item;
        run.range = {string_->index().utf16_of(base + std::uint32_t(item->item->offset)),
                     string_->index().utf16_of(base + std::uint32_t(item->item->offset + item->item->length))};
        run.x = x;
        run.width = pango_glyph_string_get_width(item->glyphs) / kUnit;
        if (const RunDelegate* box = string_->delegate_at(run.range.start)) {
            run.ascent = box->ascent;
            run.descent = box->descent;
        } else {
            PangoRectangle run_logical;
            pango_glyph_string_extents(item->glyphs, item->item->analysis.font, nullptr, &run_logical);
            run.ascent = -run_logical.y / kUnit;
            run.descent = (run_logical.height + run_logical.y) / kUnit;
        }
        if (const TextFont* font = string_->font_at(run.range.start)) run.font_size = font->size;
        if (item->item->analysis.font != nullptr) {
            hb_font_extents_t extents{};
            if (hb_font_get_h_extents(pango_font_get_hb_font(item->item->analysis.font), &extents)) {
                leading = std::max(leading, extents.line_gap / kUnit);
            }
        }
        x += run.width;
        runs_.push_back(run);
    }
}

const char* TextLine::line_text() const { return layout_ ? pango_layout_get_text(layout_.get()) : ""; }

double TextLine::offset_for_string_index(std::uint32_t index) const {
    if (!layout_) return 0;
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout_.get(), 0);
    if (line == nullptr) return 0;
    const std::uint32_t at = std::clamp(index, range_.start, range_.end);
    const Utf16Index& units = string_->index();
    const std::uint32_t base = units.byte_of(range_.start);
    int x = 0;
    if (at == range_.end && range_.end > range_.start) {
        // The caret after the last character: its trailing edge, which is
        // the line's left end on a right-to-left line.
        const char* text = pango_layout_get_text(layout_.get());
        const char* end = text + (units.byte_of(at) - base);
        const auto last = int(g_utf8_find_prev_char(text, end) - text);
        pango_layout_line_index_to_x(line, last, TRUE, &x);
    } else {
        pango_layout_line_index_to_x(line, int(units.byte_of(at) - base), FALSE, &x);
    }
    return x / kUnit;
}

void TextLine::draw_run(cairo_t* cr, const GlyphRun& run, double x, double y, bool with_strokes) const {
    if (run.item == nullptr || string_->delegate_at(run.range.start) != nullptr) return;
    PangoFont* font = run.item->item->analysis.font;
    const Rgba fill = string_->foreground_at(run.range.start) ? *string_->foreground_at(run.range.start)
                                                              : Rgba{0, 0, 0, 1};
    const StrokeAttr* stroke = string_->stroke_at(run.range.start);
    const double percent = stroke && with_strokes ? stroke->width_percent : 0;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    // Glyphs are drawn in Pango's y-down space about the baseline.
    cairo_scale(cr, 1, -1);
    // A positive stroke width strokes without filling, as attributed
    // strings define it.
    if (fill.alpha > 0 && !(percent > 0)) {
        set_source(cr, fill);
        cairo_move_to(cr, run.x, 0);
        pango_cairo_show_glyph_item(cr, line_text(), const_cast<PangoGlyphItem*>(run.item));
    }
    if (percent != 0 && stroke->color.alpha > 0 && font != nullptr) {
        cairo_new_path(cr);
        cairo_move_to(cr, run.x, 0);
        pango_cairo_glyph_string_path(cr, font, run.item->glyphs);
        set_source(cr, stroke->color);
        cairo_set_line_width(cr, std::fabs(percent) / 100 * run.font_size);
        cairo_stroke(cr);
    }
    cairo_restore(cr);
}

void TextLine::draw(cairo_t* cr, double x, double y) const {
    for (const GlyphRun& run : runs_) {
        draw_run(cr, run, x, y);
        const bool underline = string_->underline_at(run.range.start);
        const bool strike = string_->strikethrough_at(run.range.start);
        if (!(underline || strike) || run.item->item->analysis.font == nullptr) continue;
        const Rgba fill = string_->foreground_at(run.range.start) ? *string_->foreground_at(run.range.start)
                                                                  : Rgba{0, 0, 0, 1};
        PangoFontMetrics* metrics = pango_font_get_metrics(run.item->item->analysis.font, nullptr);
        cairo_save(cr);
        cairo_translate(cr, x, y);
        set_source(cr, fill);
        // Font metrics give the bar's top above the baseline and its thickness.
        if (underline) {
            const double top = pango_font_metrics_get_underline_position(metrics) / kUnit;
            const double thick = pango_font_metrics_get_underline_thickness(metrics) / kUnit;
            cairo_rectangle(cr, run.x, top - thick, run.width, thick);
        }
        if (strike) {
            const double top = pango_font_metrics_get_strikethrough_position(metrics) / kUnit;
            const double thick = pango_font_metrics_get_strikethrough_thickness(metrics) / kUnit;
            cairo_rectangle(cr, run.x, top - thick, run.width, thick);
        }
        cairo_fill(cr);
        cairo_restore(cr);
        pango_font_metrics_unref(metrics);
    }
}

Typesetter::Typesetter(std::shared_ptr<const AttrString> string) : string_(std::move(string)) {
    LayoutPtr layout = make_layout(*string_, string_->whole(), std::nullopt);
    if (PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0)) {
        rtl_ = pango_layout_line_get_resolved_direction(line) == PANGO_DIRECTION_RTL;
    }
    const char* laid = pango_layout_get_text(layout.get());
    const auto chars = std::size_t(g_utf8_strlen(laid, -1));
    unit_of_char_.reserve(chars + 1);
    std::uint32_t unit = 0;
    for (const char* p = laid; *p != '\0'; p = g_utf8_next_char(p)) {
        unit_of_char_.push_back(unit);
        unit += g_utf8_get_char(p) > 0xFFFF ? 2 : 1;
    }
    unit_of_char_.push_back(unit);
    advance_.assign(chars, 0);
    if (PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0)) {
        for (GSList* node = line->runs; node != nullptr; node = node->next) {
            auto* item = static_cast<PangoGlyphItem*>(node->data);
            const auto first = std::size_t(g_utf8_pointer_to_offset(laid, laid + item->item->offset));
            if (first + std::size_t(item->item->num_chars) > chars) continue;
            pango_glyph_item_get_logical_widths(item, laid, advance_.data() + first);
        }
    }
    int count = 0;
    const PangoLogAttr* attrs = pango_layout_get_log_attrs_readonly(layout.get(), &count);
    line_break_.assign(chars + 1, false);
    mandatory_.assign(chars + 1, false);
    white_.assign(chars + 1, false);
    cursor_.assign(chars + 1, false);
    for (std::size_t c = 0; c < std::min<std::size_t>(std::size_t(count), chars + 1); ++c) {
        line_break_[c] = attrs[c].is_line_break;
        mandatory_[c] = attrs[c].is_mandatory_break;
        white_[c] = attrs[c].is_white;
        cursor_[c] = attrs[c].is_char_break;
    }
}

std::uint32_t Typesetter::suggest_line_break(std::uint32_t start, double width) const {
    const std::size_t chars = advance_.size();
    auto it = std::upper_bound(unit_of_char_.begin(), unit_of_char_.end(), start);
    const std::size_t c0 = std::size_t(it - unit_of_char_.begin()) - 1;
    if (c0 >= chars) return 0;
    const double limit = width * kUnit;
    long long advanced = 0, trailing_white = 0;
    std::size_t word_end = c0, char_end = c0;
    for (std::size_t c = c0; c < chars; ++c) {
        advanced += advance_[c];
        trailing_white = white_[c] ? trailing_white + advance_[c] : 0;
        if (double(advanced - trailing_white) > limit) break;
        const std::size_t e = c + 1;
        if (e < chars && mandatory_[e]) {
            word_end = e;
            break;
        }
        if (e == chars || line_break_[e]) word_end = e;
        if (e == chars || cursor_[e]) char_end = e;
    }
    std::size_t end = word_end > c0 ? word_end : char_end;
    if (end <= c0) {
        // Nothing fits: one grapheme all the same.
        end = c0 + 1;
        while (end < chars && !cursor_[end]) ++end;
    }
    return unit_of_char_[end] - start;
}

TextLine Typesetter::create_line(std::uint32_t start, std::uint32_t length) const {
    const std::uint32_t end = std::min(string_->length(), start + std::min(length, string_->length()));
    return TextLine(string_, {std::min(start, end), end}, rtl_);
}

}  // namespace tavik::preview::text_raster
