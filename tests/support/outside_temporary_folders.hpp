#pragma once
// A folder for test files that the importers must not take for temporary
// media. The build folder serves, unless the checkout itself lies in a
// temporary folder (a clone under /tmp); then the home folder does.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace tavik::test {

inline bool lies_in_a_temporary_folder(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    const auto real = [](const fs::path& p) {
        std::error_code ec;
        fs::path r = fs::weakly_canonical(p, ec);
        std::string s = (ec ? p : r).string();
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    };
    std::error_code ec;
    const std::string here = real(path);
    for (const fs::path& root : {fs::path("/tmp"), fs::path("/var/tmp"), fs::path("/var/folders"),
                                 fs::temp_directory_path(ec)}) {
        if (root.empty() || !root.is_absolute()) continue;
        const std::string r = real(root);
        if (here == r || here.starts_with(r + "/")) return true;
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
