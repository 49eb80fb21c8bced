#pragma once
// Whole-file text for test fixtures: written with its folders made first,
// read back byte for byte (empty when the file cannot be read).

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace tavik::test {

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace tavik::test
