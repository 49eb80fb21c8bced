#pragma once
// HTML overlay documents: the revision that guards every rewrite of a
// graphic's text.

#include <string>
#include <string_view>

namespace tavik::overlay_graphic {

// The lower-case hexadecimal SHA-256 of the text's bytes (64 characters).
std::string revision(std::string_view text);

}  // namespace tavik::overlay_graphic
