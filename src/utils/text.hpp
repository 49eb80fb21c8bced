#pragma once
// Small byte-level text helpers shared by readers of outside text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::utils {

// An ASCII letter or digit.
constexpr bool is_ascii_alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Without leading and trailing ASCII white space (space, \t, \n, \v, \f, \r).
constexpr std::string_view trim_ascii_space(std::string_view text) {
    constexpr std::string_view space = " \t\n\v\f\r";
    const auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

// The byte length of the Unicode white space character (White_Space
// property) that starts at `at`, or 0. Bytes are matched as written: an
// overlong or otherwise invalid sequence is never white space.
std::size_t unicode_space_at(std::string_view text, std::size_t at);

// Without leading and trailing Unicode white space.
std::string_view trim_unicode_space(std::string_view text);

// The texts with `separator` between each two of them.
inline std::string join(const std::vector<std::string>& texts, std::string_view separator) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) joined += separator;
        joined += texts[i];
    }
    return joined;
}

// `text` with the ASCII letters A to Z folded to lower case; every other
// byte kept.
inline std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

}  // namespace tavik::utils
