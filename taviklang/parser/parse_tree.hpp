#pragma once
// The result of a grammar run: one node per match of a node-making rule, with
// its rule, the byte range it matched and its children in text order. Nodes
// are kept in one array in pre-order (a node, then its subtree), each knowing
// where its subtree ends, so a failed alternative is dropped by cutting the
// array back and walking a node's children is a hop from sibling to sibling.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "taviklang/parser/rule.hpp"

namespace taviklang::parser {

// One matched rule as the grammar run stores it. A document makes a node
// every few bytes, so offsets and indices are kept in 32 bits: 16 bytes a
// node instead of 32 halve the memory the run writes, which at 100,000 clips
// no longer fits any cache.
struct NodeRecord {
    Rule rule;
    std::uint32_t start = 0;        // byte offset of the first matched byte
    std::uint32_t end = 0;          // byte offset just past the match
    std::uint32_t subtree_end = 0;  // index just past this node's last descendant
};

// The longest text a grammar run takes, and the most nodes its tree holds:
// what 32-bit offsets and indices reach (4 GiB).
inline constexpr std::size_t kMaxGrammarText = UINT32_MAX;

struct ParseTreeData {
    std::string text;  // the text the grammar ran over
    std::vector<NodeRecord> nodes;
};

class ParseNodeRange;

// A view of one node; valid while its tree lives.
class ParseNode {
public:
    ParseNode(const ParseTreeData* data, std::size_t index) : data_(data), index_(index) {}

    Rule rule() const { return record().rule; }
    std::string_view rule_name() const { return parser::rule_name(rule()); }
    std::size_t start() const { return record().start; }
    std::size_t end() const { return record().end; }
    std::string_view text() const {
        return std::string_view(data_->text).substr(start(), end() - start());
    }
    ParseNodeRange children() const;
    std::optional<ParseNode> first_child() const;

    friend bool operator==(const ParseNode& a, const ParseNode& b) {
        return a.data_ == b.data_ && a.index_ == b.index_;
    }

private:
    friend class ParseNodeRange;
    const NodeRecord& record() const { return data_->nodes[index_]; }

    const ParseTreeData* data_;
    std::size_t index_;
};

// Siblings from `first` up to (not including) the index `last`.
class ParseNodeRange {
public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = ParseNode;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = ParseNode;

        iterator() = default;
        iterator(const ParseTreeData* data, std::size_t index) : data_(data), index_(index) {}
        ParseNode operator*() const { return {data_, index_}; }
        iterator& operator++() {
            index_ = data_->nodes[index_].subtree_end;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++*this;
            return before;
        }
        friend bool operator==(const iterator& a, const iterator& b) { return a.index_ == b.index_; }

    private:
        const ParseTreeData* data_ = nullptr;
        std::size_t index_ = 0;
    };

    ParseNodeRange(const ParseTreeData* data, std::size_t first, std::size_t last)
        : data_(data), first_(first), last_(last) {}

    iterator begin() const { return {data_, first_}; }
    iterator end() const { return {data_, last_}; }
    bool empty() const { return first_ == last_; }
    std::size_t size() const { return static_cast<std::size_t>(std::distance(begin(), end())); }

private:
    const ParseTreeData* data_;
    std::size_t first_;
    std::size_t last_;
};

// The nodes of one successful run; owns the text they point into. Moving the
// tree keeps every ParseNode taken from it valid.
class ParseTree {
public:
    explicit ParseTree(ParseTreeData data)
        : data_(std::make_unique<ParseTreeData>(std::move(data))) {}

    std::string_view text() const { return data_->text; }
    // The outermost nodes: one for a node-making start rule, its inner nodes
    // for a silent one.
    ParseNodeRange roots() const { return {data_.get(), 0, data_->nodes.size()}; }
    std::optional<ParseNode> first_root() const;
    // How far the start rule matched; a run need not reach the end of the text.
    std::size_t matched_end() const { return matched_end_; }
    void set_matched_end(std::size_t end) { matched_end_ = end; }
    std::size_t node_count() const { return data_->nodes.size(); }

private:
    std::unique_ptr<ParseTreeData> data_;
    std::size_t matched_end_ = 0;
};

// "rule@start..end" with the children in parentheses, for tests and
// diagnostics: file@0..9(top_level@0..9(project_block@0..9) EOI@9..9).
std::string describe(const ParseNode& node);
std::string describe(const ParseTree& tree);

}  // namespace taviklang::parser
