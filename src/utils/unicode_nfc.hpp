#pragma once
// Unicode normalisation form C of UTF-8 text, the form in which names used
// as references (asset and sequence names) are compared.

#include <string>
#include <string_view>

namespace tavik::utils {

// The NFC form; ill-formed UTF-8 is first made well-formed with U+FFFD.
std::string to_nfc(std::string_view text);

}  // namespace tavik::utils
