#include "persistence/sync/project_sync_media_derivatives.hpp"

#include <array>
#include <system_error>
#include <utility>

#include "types/project.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDerivativeProfile = "balanced";

// The folder holding ".tavik/project.tavik", read from the project's path.
std::optional<fs::path> derivative_workspace_root(const types::ProjectState& project) {
    if (!project.project_info.file_path) return std::nullopt;
    const fs::path entry(*project.project_info.file_path);
    if (entry.filename() != "project.tavik" || entry.parent_path().filename() != ".tavik") return std::nullopt;
    return entry.parent_path().parent_path();
}

// The item's key when its file lies inside the workspace: plain components
// joined with "/".
std::optional<std::string> derivative_item_key(const fs::path& file, const fs::path& root) {
    const fs::path normal_file = file.lexically_normal();
    const fs::path normal_root = root.lexically_normal();
    auto f = normal_file.begin();
    for (auto r = normal_root.begin(); r != normal_root.end(); ++r, ++f) {
        if (r->empty()) continue;
        if (f == normal_file.end() || *f != *r) return std::nullopt;
    }
    std::string key;
    for (; f != normal_file.end(); ++f) {
        if (f->empty() || *f == "." || *f == "..") return std::nullopt;
        if (!key.empty()) key += '/';
        key += f->string();
    }
    if (key.empty()) return std::nullopt;
    return key;
}

// The entry with the latest modification time among those `wanted` takes;
// of equal times the later listed wins.
template <class Wanted>
std::optional<fs::path> newest_derivative(const fs::path& folder, Wanted wanted) {
    std::error_code ec;
    std::optional<std::pair<fs::file_time_type, fs::path>> best;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!wanted(name)) continue;
        std::error_code time_error;
        const auto time = fs::last_write_time(it->path(), time_error);
        if (time_error) continue;
        if (!best || time >= best->first) best = std::pair{time, it->path()};
    }
    if (!best) return std::nullopt;
    return best->second;
}

}  // namespace

std::string derivative_folder_key(std::string_view media_key) {
    return ".tavik/cache/sync/" + std::string(media_key);
}

std::string poster_key(std::string_view media_key, std::string_view content_hash) {
    return derivative_folder_key(media_key) + "/" + std::string(content_hash) + ".poster.png";
}

std::string proxy_key(std::string_view media_key, std::string_view content_hash) {
    return derivative_folder_key(media_key) + "/" + std::string(content_hash) + ".proxy-" +
           std::string(kDerivativeProfile) + ".mp4";
}

std::optional<types::ProxyProfile> proxy_profile_of(std::string_view file_name) {
    using P = types::ProxyProfile;
    constexpr std::array<std::pair<std::string_view, P>, 3> kEndings = {{{".proxy-performance.mp4", P::Performance},
                                                                         {".proxy-balanced.mp4", P::Balanced},
                                                                         {".proxy-quality.avi", P::Quality}}};
    for (const auto& [ending, profile] : kEndings) {
        if (file_name.ends_with(ending)) return profile;
    }
    return std::nullopt;
}

nlohmann::json local_state(const fs::path& root, std::string_view media_key, std::string_view content_hash) {
    std::error_code ec;
    if (fs::is_regular_file(root / proxy_key(media_key, content_hash), ec)) return {{"state", "proxy"}};
    if (fs::is_regular_file(root / poster_key(media_key, content_hash), ec)) return {{"state", "poster"}};
    return {{"state", "onServer"}};
}

void prune_derivatives(const fs::path& root, std::string_view media_key, const std::optional<std::string>& keep) {
    const fs::path folder = root / derivative_folder_key(media_key);
    std::error_code ec;
    auto it = fs::directory_iterator(folder, ec);
    if (ec) return;
    const std::string kept_prefix = keep ? *keep + "." : std::string();
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code kind_error;
        if (!it->is_regular_file(kind_error)) continue;
        if (keep && it->path().filename().string().starts_with(kept_prefix)) continue;
        std::error_code ignored;
        fs::remove(it->path(), ignored);
    }
    std::error_code ignored;
    if (fs::is_empty(folder, ignored)) fs::remove(folder, ignored);
}

bool reconnect_synced_derivatives(types::ProjectState& project) {
    const auto root = derivative_workspace_root(project);
    if (!root) return false;
    bool changed = false;
    for (types::MediaItem& item : project.media_items) {
        std::error_code ec;
        if (fs::is_regular_file(item.file_path, ec)) continue;
        const auto key = derivative_item_key(fs::path(item.file_path), *root);
        if (!key) continue;
        const fs::path folder = *root / derivative_folder_key(*key);
        if (!fs::is_directory(folder, ec)) continue;
        if (auto proxy = newest_derivative(folder, [](const std::string& n) { return proxy_profile_of(n).has_value(); })) {
            item.proxy_path = proxy->string();
            item.proxy_profile = proxy_profile_of(proxy->filename().string());
            changed = true;
        }
        if (auto poster = newest_derivative(folder, [](const std::string& n) { return n.ends_with("poster.png"); })) {
            item.thumbnail_path = poster->string();
            changed = true;
        }
    }
    return changed;
}

}  // namespace tavik::commands::project
