#pragma once
// The names of what a folder holds, for the tests that check what a write
// left behind.

#include <filesystem>
#include <set>
#include <string>

namespace tavik::utils {

inline std::set<std::string> names_in(const std::filesystem::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename());
    return names;
}

}  // namespace tavik::utils
