#include "runtime_cache/unfinished_run.hpp"

#include <string>

#include "runtime_cache/sweep.hpp"

namespace tavik::runtime_cache::cleanup {

namespace fs = std::filesystem;


bool holds_only_bake_files(const fs::path& entry) {
    std::error_code ec;
    // Never follow a link: only a real folder of our own files counts.
    if (!fs::is_directory(fs::symlink_status(entry, ec))) return false;
    for (fs::directory_iterator it(entry, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec) || !is_run_file_name(it->path().filename().native())) {
            return false;
        }
    }
    return !ec;
}

bool discard_unfinished_run(const fs::path& entry) {
    std::error_code ec;
    if (fs::is_regular_file(entry / "complete", ec) || !holds_only_bake_files(entry)) return false;
    fs::remove_all(entry, ec);
    return !ec;
}

}  // namespace tavik::runtime_cache::cleanup
