#include "preview/text_raster/frame.hpp"

#include <algorithm>
#include <cmath>

#include "preview/text_raster/attr.hpp"
#include "preview/text_raster/size_limit.hpp"
#include "preview/text_raster/wrap.hpp"
#include "utils/saturating_cast.hpp"

namespace tavik::preview::text_raster {

namespace {

double factor(float percent, bool transformed) { return transformed ? percent / 100.0 : 1.0; }

}  // namespace

double layer_em(const ActiveTextLayer& layer) {
    return double(layer.font_size) * factor(layer.scale_y, layer.transformed);
}

double layer_horizontal_em(const ActiveTextLayer& layer) {
    return double(layer.font_size) * factor(layer.scale_x, layer.transformed);
}

std::expected<void, MetalPreviewError> check_layer_font_sizes(const ActiveTextLayer& layer) {
    // A line is at least an em high and its glyphs about an em wide: an em
    // past the side limit can only end refused, and Pango's integer units
    // would overflow on the way.
    if (auto ok = check_text_extent("height", layer_em(layer)); !ok) return ok;
    if (auto ok = check_text_extent("width", layer_horizontal_em(layer)); !ok) return ok;
    for (const TextRunSpec& run : layer.runs) {
        if (auto ok = check_text_extent("height", double(run.font_size) * factor(run.scale_y, layer.transformed));
            !ok) {
            return ok;
        }
        if (auto ok = check_text_extent("width", double(run.font_size) * factor(run.scale_x, layer.transformed));
            !ok) {
            return ok;
        }
    }
    return {};
}

std::uint32_t layout_pad(const ActiveTextLayer& layer, double scale) {
    const double stroke = layer.stroke ? double(layer.stroke->width) : 0.0;
    const double shadow = layer.shadow ? double(layer.shadow->blur) +
                                             std::max(std::fabs(double(layer.shadow->offset_x)),
                                                      std::fabs(double(layer.shadow->offset_y)))
                                       : 0.0;
    const double background = layer.background ? double(layer.background->padding) : 0.0;
    const double base = std::ceil(std::max(scale, 1.0) * 2);
    const double pad = base + std::ceil(std::max(stroke + shadow, background));
    return utils::truncate_saturating<std::uint32_t>(pad);
}

std::expected<WrappedLayout, MetalPreviewError> build_layout(const ActiveTextLayer& layer, bool wrap,
                                                             bool fixed_box, double width, double scale) {
    if (auto ok = check_layer_font_sizes(layer); !ok) return std::unexpected(ok.error());
    const TextFont font = layer_font(layer);
    const double em = layer_em(layer);
    const double horizontal_em = layer_horizontal_em(layer);
    WrappedLayout layout;
    layout.pad = layout_pad(layer, scale);
    const double wrap_width = std::max(width, horizontal_em);
    const double advance = layer.line_height > 0 ? double(layer.line_height) : 1.0;

    double widest = 0;
    std::uint32_t offset = 0;
    std::string_view content = layer.content;
    while (true) {
        const std::size_t feed = content.find('\n');
        const std::string_view paragraph = content.substr(0, feed);
        if (paragraph.empty()) {
            LineLayout empty;
            empty.ascent = 0.8 * em;
            empty.descent = 0.2 * em;
            empty.paragraph_start = offset;
            layout.lines.push_back(std::move(empty));
            layout.height += advance * em;
        } else {
            auto string = build_attr_string_with_content(paragraph, offset, layer, font, layer.fill_color);
            if (!string) return std::unexpected(string.error());
            const Typesetter typesetter(*string);
            for (const auto& [start, length] :
                 line_ranges(typesetter, paragraph, (*string)->length(), wrap, layer.wrap_style, wrap_width)) {
                LineLayout line;
                line.text = std::string(paragraph);
                line.line = typesetter.create_line(start, length);
                line.width = line.line->width;
                line.ascent = line.line->ascent;
                line.descent = line.line->descent;
                line.leading = line.line->leading;
                line.paragraph_start = offset;
                line.line_start = start;
                line.line_length = length;
                layout.height += advance * (line.ascent + line.descent + line.leading);
                widest = std::max(widest, line.width);
                layout.lines.push_back(std::move(line));
            }
        }
        if (feed == std::string_view::npos) break;
        offset = saturating_end(saturating_end(offset, utf16_units(paragraph)), 1);
        content.remove_prefix(feed + 1);
    }
    layout.width = fixed_box && wrap ? wrap_width : std::max(widest, horizontal_em);
    if (layout.lines.empty()) layout.height = 1.2 * em;
    return layout;
}

}  // namespace tavik::preview::text_raster
