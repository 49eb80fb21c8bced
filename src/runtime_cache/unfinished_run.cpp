#include "runtime_cache/unfinished_run.hpp"

#include <algorithm>
#include <string>

namespace tavik::runtime_cache::cleanup {

namespace fs = std::filesystem;

namespace {

bool is_bake_file(const std::string& name) {
    if (name == "complete" || name == ".DS_Store" || name == ".tavik-bake-v1" || name == ".tavik-cache.live") {
        return true;
    }
    constexpr std::string_view kPrefix = "f_", kSuffix = ".png";
    if (name.size() <= kPrefix.size() + kSuffix.size() || !name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
        return false;
    }
    const auto digits = std::string_view(name).substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool holds_only_bake_files(const fs::path& entry) {
    std::error_code ec;
    // Never follow a link: only a real folder of our own files counts.
    if (!fs::is_directory(fs::symlink_status(entry, ec))) return false;
    for (fs::directory_iterator it(entry, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec) || it->is_symlink(ec) || !is_bake_file(it->path().filename().string())) {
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
