#pragma once
// Paths as byte strings with POSIX component rules: repeated and trailing
// separators are ignored, `.` is dropped except as the first component of a
// relative path, `..` is never resolved. std::filesystem::path keeps a
// trailing empty element and inner `.` components, so it compares `a/b/` and
// `a/./b` unequal to `a/b`; records that compare paths use these instead.

#include <compare>
#include <string>
#include <string_view>

namespace tavik::utils {

// Component order: root < `.` < `..` < names; names by their bytes; a path
// that runs out first comes first. Equal for equal components however
// spelled (`/m//x` and `/m/x/`).
std::strong_ordering compare_path_components(std::string_view a, std::string_view b);
inline bool same_path_components(std::string_view a, std::string_view b) {
    return compare_path_components(a, b) == 0;
}
// Whether `prefix`'s components lead `path`'s; the remaining components
// joined by `/` go to `rest` (empty when the paths are equal).
bool strip_path_prefix(std::string_view path, std::string_view prefix, std::string& rest);

}  // namespace tavik::utils
