#pragma once
// What the server-project commands share: the log target they write under
// and the comparison of the entry paths their links were made for.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tavik::commands::project {

inline constexpr std::string_view kServerLogTarget = "tavik_app_lib::commands::project::server";

// Both absent, or both present and equal.
inline bool same_entry(const std::optional<std::filesystem::path>& a, const std::optional<std::filesystem::path>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || *a == *b;  // component by component
}

}  // namespace tavik::commands::project
