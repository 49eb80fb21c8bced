#pragma once
// Unicode normalisation form C, for names that are compared as references
// (asset names, sequence names): a precomposed "Å" and "A" followed by a
// combining ring, or the Angstrom sign, are one name.

#include <string>
#include <string_view>

namespace tavik::utils {

// `text` in NFC. Bytes that are not UTF-8 are replaced by U+FFFD first, so
// the result is always valid UTF-8.
std::string to_nfc(std::string_view text);

}  // namespace tavik::utils
