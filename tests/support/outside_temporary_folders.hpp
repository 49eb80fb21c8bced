#pragma once
// A folder for test files that the importers must not take for temporary
// media. The build folder serves, unless the checkout itself lies in a
// temporary folder (a clone under /tmp); then the home folder does.

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "media/import/intake.hpp"

namespace tavik::test {

inline bool lies_in_a_temporary_folder(const std::filesystem::path& path) {
    namespace intake = commands::media::import::intake;
    const std::filesystem::path resolved = intake::resolved(path);
    for (const std::filesystem::path& root : intake::system_temporary_folders()) {
        if (intake::under_root(path, resolved, root)) return true;
    }
    return false;
}

// Empty when neither place will do.
inline std::filesystem::path folder_outside_temporary_ones() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (!ec && !lies_in_a_temporary_folder(here)) return here;
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0' && fs::is_directory(home, ec) && !lies_in_a_temporary_folder(home)) {
        return fs::path(home);
    }
    return {};
}

}  // namespace tavik::test
