#pragma once
// Whether a text holds Chinese, Japanese or Korean letters.

#include <string_view>

namespace tavik::fonts {

// True when a character of the UTF-8 text lies in the Hangul, kana or CJK
// ideograph blocks of the basic plane; stops at the first one. Bytes that
// are not UTF-8 are stepped over.
bool contains_cjk(std::string_view text);

// Whether one Unicode scalar value counts as CJK for contains_cjk.
bool is_cjk(char32_t c);

}  // namespace tavik::fonts
