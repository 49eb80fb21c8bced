#pragma once
// A styled text for Pango: the UTF-8 text, its UTF-16 table, and styles
// set on UTF-16 ranges the way attributed strings set them (a later style
// replaces an earlier one on the range it covers). Pango's attribute list
// is made from the spans when a layout is made over the text or a part of
// it; the styles Pango has no attribute for (strokes, the run a range came
// from) are kept beside it and looked up by the painters.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "preview/text_raster/font.hpp"
#include "preview/text_raster/utf16_index.hpp"
#include "utils/hex_color.hpp"

typedef struct _PangoAttrList PangoAttrList;

namespace tavik::preview::text_raster {

using utils::color::Rgba;

// A UTF-16 range [start, end).
struct Utf16Range {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    bool empty() const { return end <= start; }
    friend bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

// Values set on ranges: `set` replaces what the range held; spans never
// overlap and stay sorted. Equal neighbours are kept apart, so that every
// range that was set separately stays a run of its own in the layout.
template <class V>
class SpanMap {
public:
    struct Span {
        Utf16Range range;
        V value;
    };

    void set(Utf16Range range, V value) {
        if (range.empty()) return;
        std::vector<Span> next;
        next.reserve(spans_.size() + 2);
        bool placed = false;
        for (auto& span : spans_) {
            if (span.range.end <= range.start || span.range.start >= range.end) {
                if (!placed && span.range.start >= range.end) {
                    next.push_back({range, value});
                    placed = true;
                }
                next.push_back(span);
                continue;
            }
            if (span.range.start < range.start) next.push_back({{span.range.start, range.start}, span.value});
            if (!placed) {
                next.push_back({range, value});
                placed = true;
            }
            if (span.range.end > range.end) next.push_back({{range.end, span.range.end}, span.value});
        }
        if (!placed) next.push_back({range, value});
        spans_ = std::move(next);
    }

    const V* at(std::uint32_t index) const {
        for (const auto& span : spans_) {
            if (span.range.start <= index && index < span.range.end) return &span.value;
        }
        return nullptr;
    }

    const std::vector<Span>& spans() const { return spans_; }

private:
    std::vector<Span> spans_;
};

// A stroke as attributed strings keep it: the width in percent of the
// font size of the glyphs it is drawn on, negative meaning fill and stroke.
struct StrokeAttr {
    Rgba color{0, 0, 0, 0};
    double width_percent = 0;
};

// The box an inline drawing takes in its line (ascent above the baseline,
// descent below, advance width), each at least 0.
struct RunDelegate {
    double ascent = 0;
    double descent = 0;
    double width = 0;
};

class AttrString {
public:
    explicit AttrString(std::string text);

    const std::string& text() const { return text_; }
    const Utf16Index& index() const { return index_; }
    std::uint32_t length() const { return index_.length(); }
    Utf16Range whole() const { return {0, length()}; }

    void set_font(Utf16Range range, const TextFont& font) { fonts_.set(clamped(range), font); }
    void set_foreground(Utf16Range range, Rgba color) { foreground_.set(clamped(range), color); }
    void set_underline(Utf16Range range, bool on) { underline_.set(clamped(range), on); }
    void set_strikethrough(Utf16Range range, bool on) { strikethrough_.set(clamped(range), on); }
    // Extra advance after every character; present at all, it also turns
    // the fonts' own pair kerning off on the range.
    void set_kerning(Utf16Range range, double pixels) { kerning_.set(clamped(range), pixels); }
    void set_delegate(Utf16Range range, RunDelegate box) { delegates_.set(clamped(range), box); }
    void set_stroke(Utf16Range range, StrokeAttr stroke) { strokes_.set(clamped(range), stroke); }
    void set_run_boundary(Utf16Range range, std::int32_t run) { run_boundaries_.set(clamped(range), run); }

    const TextFont* font_at(std::uint32_t index) const { return fonts_.at(index); }
    const Rgba* foreground_at(std::uint32_t index) const { return foreground_.at(index); }
    const StrokeAttr* stroke_at(std::uint32_t index) const { return strokes_.at(index); }
    const double* kerning_at(std::uint32_t index) const { return kerning_.at(index); }
    const RunDelegate* delegate_at(std::uint32_t index) const { return delegates_.at(index); }
    bool underline_at(std::uint32_t index) const { return value_or_false(underline_.at(index)); }
    bool strikethrough_at(std::uint32_t index) const { return value_or_false(strikethrough_.at(index)); }
    std::optional<std::int32_t> run_boundary_at(std::uint32_t index) const {
        const std::int32_t* run = run_boundaries_.at(index);
        return run ? std::optional<std::int32_t>(*run) : std::nullopt;
    }
    const SpanMap<std::int32_t>& run_boundaries() const { return run_boundaries_; }

    // A new Pango attribute list for the text's part `range`, its indices
    // bytes from the range's start.
    PangoAttrList* pango_attributes(Utf16Range range) const;

private:
    static bool value_or_false(const bool* value) { return value != nullptr && *value; }
    Utf16Range clamped(Utf16Range range) const {
        return {std::min(range.start, length()), std::min(range.end, length())};
    }

    std::string text_;
    Utf16Index index_;
    SpanMap<TextFont> fonts_;
    SpanMap<Rgba> foreground_;
    SpanMap<bool> underline_;
    SpanMap<bool> strikethrough_;
    SpanMap<double> kerning_;
    SpanMap<RunDelegate> delegates_;
    SpanMap<StrokeAttr> strokes_;
    SpanMap<std::int32_t> run_boundaries_;
};

}  // namespace tavik::preview::text_raster
