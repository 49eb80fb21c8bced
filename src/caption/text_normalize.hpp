#pragma once
// Korean text written as conjoining jamo, composed into Hangul syllables.
// No other normalisation: decomposed Latin letters stay decomposed.

#include <cstdint>
#include <string>
#include <string_view>

namespace tavik::caption {

// Composes L+V(+T) jamo and LV syllable + T; everything else is copied.
// Input that is not UTF-8 is copied byte for byte where it is not jamo.
std::string compose_hangul_nfc(std::string_view text);

// Appends `code` as UTF-8 when it is a Unicode scalar value, else `fallback`.
void push_scalar(std::string& out, std::uint32_t code, std::uint32_t fallback);

}  // namespace tavik::caption
