#pragma once
// The walk every block reader shares: a block's body items with wrapper
// nodes (the `…_inner` rules) replaced by the alternative they hold, and the
// key and value of a `property` node.

#include <optional>
#include <string_view>
#include <vector>

#include "taviklang/parser/parse_tree.hpp"

namespace taviklang::parser {

// The node a wrapper holds; any other node is returned as it is.
ParseNode unwrap(const ParseNode& node);

// The children of `block` after the first `skip` ones, each unwrapped.
std::vector<ParseNode> body_items(const ParseNode& block, std::size_t skip = 0);

// A property's key text and its `prop_value` node.
struct Property {
    std::string_view key;
    ParseNode value;
};
std::optional<Property> as_property(const ParseNode& node);

// The key and `keyframes` block of a `key { keyframes { … } }` item: a
// `color_animated_property`, `size_keyframes` or `mask_member_keyframes`.
struct AnimatedProperty {
    std::string_view key;
    ParseNode keyframes;
};
std::optional<AnimatedProperty> as_animated_property(const ParseNode& node);

}  // namespace taviklang::parser
