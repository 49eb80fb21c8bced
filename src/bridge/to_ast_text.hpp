#pragma once
// Text and caption clips written as the timeline language's `text` items,
// and titles (a text clip with layers or responsive pins) as a
// `graphics_group` holding the clip's own text followed by its layers. The
// text is lossy here on purpose: the sidecar keeps every text and caption
// clip whole.

#include <variant>
#include <vector>

#include "taviklang/ast/document.hpp"
#include "types/clip/caption_clip.hpp"
#include "types/clip/responsive_pin.hpp"
#include "types/clip/text_clip.hpp"

namespace tavik::bridge {

using GraphicsItem = std::variant<taviklang::ast::ShapeNode, taviklang::ast::TextNode>;

// The clip's own text with its style, transform and timing.
taviklang::ast::TextNode text_clip_to_ast(const types::clip::TextClip& text_clip);

// One `text` item, or one `graphics_group` when the clip has layers or pins.
taviklang::ast::TrackItem text_clip_item_to_ast(const types::clip::TextClip& text_clip);

// Each pin goes to the first pinless item whose id is its layer's; pins that
// find none then take the first pinless items in order, and a pin left over
// is dropped with a warning.
void attach_responsive_pins(std::vector<GraphicsItem>& items, const std::vector<types::clip::ResponsivePin>& pins);

taviklang::ast::TextNode caption_clip_to_ast(const types::clip::CaptionClip& caption);

// A model font size as the language's `size`: × 1.6, halves away from zero.
double font_size_to_ast(std::uint32_t font_size);

}  // namespace tavik::bridge
