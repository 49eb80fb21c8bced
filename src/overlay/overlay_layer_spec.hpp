#pragma once
// The spec of an overlay document, written into it and read back out: from
// the embedded spec element when there is one, else rebuilt from the markup
// (the root's data attributes, the thread slots or banners, their animation
// delays and the container's box). Reading never fails: a document that is
// not an overlay, or one that cannot be read, simply has no spec; one turned
// into an editable graphic is no overlay any more.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "overlay_layer.hpp"

// An element of a parsed document (the HTML5 parser's node).
struct GumboInternalNode;

namespace tavik::overlay_layer_spec {

using Element = ::GumboInternalNode;

inline constexpr std::string_view kSpecElementId = "tavik-overlay-spec";

// `<script type="application/json" id="tavik-overlay-spec">` with the spec's
// compact JSON, `<`, `>` and `&` written as \u003c, \u003e and \u0026 so the
// text can never end the element and still reads as the same JSON.
Result<std::string> embed(const overlay_layer::OverlayTextSpec& spec);

std::optional<overlay_layer::OverlayTextSpec> read(std::string_view document_text);

// The parts `read` rebuilds a spec from when the document has no spec
// element; each gives none when its markup cannot be read.
std::optional<std::vector<overlay_layer::OverlayItem>> thread_items(const Element& root, double fps);
std::optional<std::vector<overlay_layer::OverlayItem>> banner_items(const Element& root, double fps);
// The container's box as an anchor; none when it cannot be read or when it
// is the default box (the spec then keeps the default placement).
std::optional<overlay_layer::OverlayAnchor> page_anchor(const Element& root, const overlay_layer::OverlayTextSpec& spec,
                                                        std::uint32_t width, std::uint32_t height);
// The trimmed value of `property` in the element's inline style.
std::optional<std::string> style_value(const Element& element, std::string_view property);

}  // namespace tavik::overlay_layer_spec
