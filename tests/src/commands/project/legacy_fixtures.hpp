#pragma once
// The small legacy projects of tests/data/legacy, copied into a test's own
// folder so that conversions (which write beside them) never touch the
// checked-in files.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace tavik::commands::project::testing {

inline std::filesystem::path legacy_fixture(const std::string& name) {
    return std::filesystem::path(TAVIK_TEST_DATA_DIR) / "legacy" / name;
}

// Copies the fixture `name` to `folder`/`as` (the fixture's own name when
// empty) and answers the copy.
inline std::filesystem::path copy_legacy_fixture(const std::string& name, const std::filesystem::path& folder,
                                                 const std::string& as = "") {
    std::filesystem::create_directories(folder);
    const std::filesystem::path copy = folder / (as.empty() ? name : as);
    std::filesystem::copy_file(legacy_fixture(name), copy, std::filesystem::copy_options::overwrite_existing);
    return copy;
}

inline std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace tavik::commands::project::testing
