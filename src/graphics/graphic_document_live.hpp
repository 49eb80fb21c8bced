#pragma once
// Live edits: whether a rewrite of a graphic changed only some elements'
// inline styles or plain texts, so that a running page can be patched in
// place instead of reloaded.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graphic_document_tags.hpp"

namespace tavik::graphic_document::live {

struct LiveElementEdit {
    std::string element;  // the element's data-el address
    std::optional<std::string> style;
    std::optional<std::string> text;
    bool operator==(const LiveElementEdit&) const = default;
};

struct LiveEdit {
    std::vector<LiveElementEdit> elements;  // never empty

    std::string to_json() const;
    // Runs the page runtime's edit hook when the page has one.
    std::string page_script() const;
};

std::optional<LiveEdit> live_edit(std::string_view old_text, std::string_view new_text);

// The new decoded `style` value when two start tags differ only in a style
// that may be patched in place.
std::optional<std::string> changed_style(std::string_view old_text, const tags::Tag& old_tag,
                                         std::string_view new_text, const tags::Tag& new_tag);

}  // namespace tavik::graphic_document::live
