#include <algorithm>
#include <cctype>

#include "server/cookies.hpp"

namespace tavik::server {

std::optional<std::string_view> set_cookie_value_of(std::string_view line) {
    constexpr std::string_view kName = "set-cookie:";
    if (line.size() < kName.size()) return std::nullopt;
    const bool match = std::ranges::equal(line.substr(0, kName.size()), kName, [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
    if (!match) return std::nullopt;
    std::string_view value = line.substr(kName.size());
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && space(value.front())) value.remove_prefix(1);
    while (!value.empty() && space(value.back())) value.remove_suffix(1);
    return value;
}

}  // namespace tavik::server
