#include "taviklang/parser/parse_tree.hpp"

namespace taviklang::parser {

ParseNodeRange ParseNode::children() const {
    return {data_, index_ + 1, record().subtree_end};
}

std::optional<ParseNode> ParseNode::first_child() const {
    if (record().subtree_end == index_ + 1) return std::nullopt;
    return ParseNode(data_, index_ + 1);
}

std::optional<ParseNode> ParseTree::first_root() const {
    if (data_->nodes.empty()) return std::nullopt;
    return ParseNode(data_.get(), 0);
}

namespace {

void describe_into(const ParseNode& node, std::string& out) {
    out += node.rule_name();
    out += '@';
    out += std::to_string(node.start());
    out += "..";
    out += std::to_string(node.end());
    const ParseNodeRange children = node.children();
    if (children.empty()) return;
    out += '(';
    bool first = true;
    for (const ParseNode child : children) {
        if (!first) out += ' ';
        first = false;
        describe_into(child, out);
    }
    out += ')';
}

}  // namespace

std::string describe(const ParseNode& node) {
    std::string out;
    describe_into(node, out);
    return out;
}

std::string describe(const ParseTree& tree) {
    std::string out;
    for (const ParseNode root : tree.roots()) {
        if (!out.empty()) out += ' ';
        describe_into(root, out);
    }
    return out;
}

}  // namespace taviklang::parser
