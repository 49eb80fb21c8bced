#pragma once
// The graphic markup scanner: the start tags of an HTML graphic with their
// attributes and byte positions, and rewrites that splice byte ranges so that
// every byte not touched (formatting, comments, scripts, unknown markup)
// stays as it was. No document tree is built; a tag list is made fresh from
// the text for every operation and dropped afterwards.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavik::graphic_document::tags {

// A half-open range of byte offsets into the document text.
struct ByteRange {
    std::size_t start = 0;
    std::size_t end = 0;

    std::size_t size() const { return end - start; }
    std::string_view of(std::string_view text) const { return text.substr(start, end - start); }
    bool operator==(const ByteRange&) const = default;
};

struct Attr {
    std::string name;                       // ASCII letters lower-cased
    std::optional<std::string> value;       // decoded; absent for a bare attribute
    std::optional<ByteRange> value_range;   // the raw value, inside the quotes
    ByteRange span;                         // leading whitespace through the attribute's end
};

struct Tag {
    std::string name;  // ASCII letters lower-cased
    std::vector<Attr> attrs;
    std::size_t start = 0;      // the "<"
    std::size_t end = 0;        // just after ">" or "/>"
    std::size_t insert_at = 0;  // where new attributes go

    // The first attribute called `name` (byte-exact; pass lower case).
    std::optional<std::size_t> attr_index(std::string_view name) const;
    // The decoded value of the first attribute called `name`, when it has a
    // non-empty one.
    std::optional<std::string> attr_value(std::string_view name) const;
    // The raw value text of the first attribute called `name`: empty for a
    // bare attribute, nothing when absent.
    std::optional<std::string_view> attr(std::string_view text, std::string_view name) const;
};

std::vector<Tag> start_tags(std::string_view text);

std::string escape_text(std::string_view text);
std::string decode_entities(std::string_view text);

// The element's text when it holds nothing but text up to its closing tag.
std::optional<ByteRange> text_content(std::string_view text, const Tag& tag);
// From the tag's end to the first "</name" after it (no nesting counted).
std::optional<ByteRange> raw_text_body(std::string_view text, const Tag& tag);

std::string splice(std::string_view text, ByteRange range, std::string_view replacement);

// One attribute change: a value sets or replaces it, no value removes it.
using AttrChange = std::pair<std::string, std::optional<std::string>>;
std::string set_attrs(std::string_view text, const Tag& tag, const std::vector<AttrChange>& changes);

// Applies non-overlapping replacements (range, new bytes) to a copy of the
// text, from the highest start down so that earlier offsets stay valid;
// replacements with the same start keep their order.
std::string apply_edits(std::string_view text, std::vector<std::pair<ByteRange, std::string>> edits);

// Whitespace of the scanner: tab, line feed, form feed, carriage return, space.
constexpr bool is_markup_space(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

}  // namespace tavik::graphic_document::tags
