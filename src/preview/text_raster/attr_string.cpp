#include "preview/text_raster/attr_string.hpp"

#include <algorithm>
#include <cmath>

#include <pango/pango.h>

namespace tavik::preview::text_raster {

namespace {

guint16 channel16(float value) {
    if (!(value > 0)) return 0;
    if (value >= 1) return 65535;
    return guint16(std::lround(double(value) * 65535));
}

int pango_units(double pixels) {
    if (!std::isfinite(pixels)) return 0;
    return int(std::clamp(std::round(pixels * PANGO_SCALE), -double(1 << 30), double(1 << 30)));
}

}  // namespace

AttrString::AttrString(std::string text) : text_(std::move(text)), index_(text_) {}

PangoAttrList* AttrString::pango_attributes(Utf16Range range) const {
    const Utf16Range part = clamped(range);
    const std::uint32_t base = index_.byte_of(part.start);
    PangoAttrList* list = pango_attr_list_new();
    // Each span becomes its own attribute, clipped to the part and shifted
    // to its bytes.
    const auto add = [&](const Utf16Range& span, PangoAttribute* attribute) {
        const std::uint32_t a = std::max(span.start, part.start);
        const std::uint32_t b = std::min(span.end, part.end);
        if (b <= a) {
            pango_attribute_destroy(attribute);
            return;
        }
        attribute->start_index = index_.byte_of(a) - base;
        attribute->end_index = index_.byte_of(b) - base;
        pango_attr_list_insert(list, attribute);
    };
    for (const auto& span : fonts_.spans()) add(span.range, pango_attr_font_desc_new(span.value.description.get()));
    for (const auto& span : foreground_.spans()) {
        const Rgba& c = span.value;
        add(span.range, pango_attr_foreground_new(channel16(c.red), channel16(c.green), channel16(c.blue)));
        add(span.range, pango_attr_foreground_alpha_new(channel16(c.alpha)));
    }
    for (const auto& span : underline_.spans()) {
        add(span.range, pango_attr_underline_new(span.value ? PANGO_UNDERLINE_SINGLE : PANGO_UNDERLINE_NONE));
    }
    for (const auto& span : strikethrough_.spans()) add(span.range, pango_attr_strikethrough_new(span.value));
    for (const auto& span : kerning_.spans()) {
        add(span.range, pango_attr_letter_spacing_new(pango_units(span.value)));
        add(span.range, pango_attr_font_features_new("kern 0"));
    }
    for (const auto& span : delegates_.spans()) {
        const RunDelegate& box = span.value;
        PangoRectangle logical{0, -pango_units(box.ascent), pango_units(box.width),
                               pango_units(box.ascent) + pango_units(box.descent)};
        add(span.range, pango_attr_shape_new(&logical, &logical));
    }
    return list;
}

}  // namespace tavik::preview::text_raster
