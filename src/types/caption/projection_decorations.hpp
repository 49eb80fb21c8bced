#pragma once
// What a caption style draws around its text, in the clip's terms: the main
// outline and the extra outlines, the drop shadow, or the opaque box.

#include <optional>
#include <vector>

#include "types/clip/text.hpp"

namespace tavik::types::caption {
struct CaptionRenderStyle;
}

namespace tavik::types::caption::projection_decorations {

struct ProjectionDecorations {
    std::vector<clip::TextStroke> extra_strokes;
    std::optional<clip::TextStroke> stroke;
    std::optional<clip::TextShadow> shadow;
    std::optional<clip::TextBackground> background;
    friend bool operator==(const ProjectionDecorations&, const ProjectionDecorations&) = default;
};

// An opaque box carries no outline (its padding is the outline width); the
// outline style has no box. Negative or NaN widths count as 0. A shadow
// angle turns the offset about the text (0 up, 90 right, 135 the classic
// down-right), keeping the diagonal length of an unturned shadow.
ProjectionDecorations decorations_for(const CaptionRenderStyle& render_style);

}  // namespace tavik::types::caption::projection_decorations
