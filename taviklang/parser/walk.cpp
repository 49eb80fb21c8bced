#include "taviklang/parser/walk.hpp"

namespace taviklang::parser {

ParseNode unwrap(const ParseNode& node) {
    if (rule_name(node.rule()).ends_with("_inner")) {
        if (const std::optional<ParseNode> inner = node.first_child()) return unwrap(*inner);
    }
    // A track's items come wrapped twice: track_inner, then track_item.
    if (node.rule() == Rule::track_item) {
        if (const std::optional<ParseNode> inner = node.first_child()) return *inner;
    }
    return node;
}

std::vector<ParseNode> body_items(const ParseNode& block, std::size_t skip) {
    std::vector<ParseNode> items;
    std::size_t index = 0;
    for (const ParseNode child : block.children()) {
        if (index++ < skip) continue;
        items.push_back(unwrap(child));
    }
    return items;
}

std::optional<Property> as_property(const ParseNode& node) {
    if (node.rule() != Rule::property) return std::nullopt;
    std::optional<ParseNode> key;
    for (const ParseNode child : node.children()) {
        if (!key) {
            key = child;
        } else {
            return Property{key->text(), child};
        }
    }
    return std::nullopt;
}

std::optional<AnimatedProperty> as_animated_property(const ParseNode& node) {
    const bool keyword = node.rule() == Rule::size_keyframes || node.rule() == Rule::mask_member_keyframes;
    if (!keyword && node.rule() != Rule::color_animated_property) return std::nullopt;
    std::optional<std::string_view> key;
    if (keyword) {
        // The key is a keyword, which makes no node: the block's first word.
        const std::string_view text = node.text();
        key = text.substr(0, text.find_first_of(" \t\r\n{"));
    }
    for (const ParseNode child : node.children()) {
        if (child.rule() == Rule::keyframes_block && key) return AnimatedProperty{*key, child};
        if (!key) key = child.text();
    }
    return std::nullopt;
}

}  // namespace taviklang::parser
