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

}  // namespace taviklang::parser
