#include "platform/asset_scope.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "platform/app_config.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::app_handlers {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAnyFileBelow = "/**/*";

// Whether `path` lies strictly below `root`; both canonical.
bool strictly_inside(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) {
            continue;  // the trailing empty element of "dir/"
        }
        if (p == path.end() || *p != *r) {
            return false;
        }
    }
    return p != path.end();
}

}  // namespace

Result<AssetScopeFolders> asset_scope_folders() {
    // cache_dir() is <cache home>/tavik; the scope's $CACHE is its parent.
    auto own = utils::cache_dir();
    if (!own) {
        return std::unexpected(own.error());
    }
    const fs::path cache_home = own->parent_path();
    return AssetScopeFolders{cache_home / std::string(app_config().identifier), cache_home};
}

std::expected<std::vector<fs::path>, std::string> resolve_asset_scope(
    std::span<const std::string_view> patterns, const AssetScopeFolders& folders) {
    std::vector<fs::path> roots;
    for (std::string_view pattern : patterns) {
        const auto refuse = [&] {
            return std::unexpected(fmt::format("unsupported asset scope pattern `{}`", pattern));
        };
        if (!pattern.ends_with(kAnyFileBelow)) {
            return refuse();
        }
        std::string_view rest = pattern.substr(0, pattern.size() - kAnyFileBelow.size());
        fs::path root;
        if (rest.starts_with("$APPCACHE")) {
            root = folders.app_cache;
            rest.remove_prefix(std::string_view("$APPCACHE").size());
        } else if (rest.starts_with("$CACHE")) {
            root = folders.cache;
            rest.remove_prefix(std::string_view("$CACHE").size());
        } else {
            return refuse();
        }
        // The rest is plain folder names: no wildcard, no "." or "..".
        if (!rest.empty() && rest.front() != '/') {
            return refuse();
        }
        for (const auto& part : fs::path(std::string(rest)).relative_path()) {
            const std::string name = part.string();
            if (name.empty() || name == "." || name == ".." ||
                name.find_first_of("*?[]{}") != std::string::npos) {
                return refuse();
            }
            root /= part;
        }
        roots.push_back(std::move(root));
    }
    return roots;
}

Result<fs::path> confine_asset_path(const fs::path& requested, std::span<const fs::path> roots) {
    const auto refused = [&] {
        return std::unexpected(
            TavikError::io(fmt::format("the path {} is outside the asset scope", requested.string())));
    };
    if (!requested.is_absolute()) {
        return refused();
    }
    std::error_code ec;
    const fs::path path = fs::canonical(requested, ec);
    if (ec || !fs::is_regular_file(path, ec)) {
        return refused();
    }
    for (const fs::path& root : roots) {
        // A root that does not exist holds no file; canonicalising it too
        // keeps a linked cache folder working.
        const fs::path canonical_root = fs::weakly_canonical(root, ec);
        if (!ec && strictly_inside(path, canonical_root)) {
            return path;
        }
    }
    return refused();
}

}  // namespace tavik::app_handlers
