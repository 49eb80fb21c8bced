#include "persistence/trash/trash_paths.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "utils/path_components.hpp"

namespace tavik::commands::project::trash_paths {

namespace fs = std::filesystem;

namespace {

bool is_at_or_inside(const fs::path& path, const fs::path& other) {
    std::string rest;
    return utils::strip_path_prefix(path.native(), other.native(), rest);
}

}  // namespace

std::optional<fs::path> normalize(const fs::path& path) {
    if (!path.has_parent_path() || !path.has_filename()) return std::nullopt;
    std::vector<fs::path> tail{path.filename()};
    fs::path current = path.parent_path();
    for (;;) {
        std::error_code ec;
        (void)fs::symlink_status(current, ec);
        if (!ec) {
            fs::path resolved = fs::canonical(current, ec);
            if (ec) return std::nullopt;
            for (auto it = tail.rbegin(); it != tail.rend(); ++it) resolved /= *it;
            return resolved;
        }
        if (!current.has_filename() || !current.has_parent_path() || current.parent_path() == current) {
            return std::nullopt;
        }
        tail.push_back(current.filename());
        current = current.parent_path();
    }
}

bool same_logical_path(const fs::path& path, const fs::path& other) {
    if (is_at_or_inside(path, other)) return true;
    const auto a = normalize(path);
    const auto b = normalize(other);
    return a && b && is_at_or_inside(*a, *b);
}

}  // namespace tavik::commands::project::trash_paths
