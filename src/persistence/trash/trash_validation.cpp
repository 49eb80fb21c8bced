#include "persistence/trash/trash_validation.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "utils/path_components.hpp"

namespace tavik::commands::project::trash_validation {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> components(const fs::path& path) {
    std::vector<fs::path> out;
    for (const fs::path& c : path) {
        if (!c.empty()) out.push_back(c);
    }
    return out;
}

// The components of `path` after those of `root`; none when `path` does
// not begin with `root`.
std::optional<std::vector<fs::path>> rest_below(const fs::path& root, const fs::path& path) {
    const auto r = components(root);
    auto p = components(path);
    if (p.size() < r.size() || !std::equal(r.begin(), r.end(), p.begin())) return std::nullopt;
    p.erase(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(r.size()));
    return p;
}

bool is_plain_name(const fs::path& c) {
    return c.native() != "." && c.native() != ".." && !c.has_root_directory() && !c.has_root_name();
}

bool is_real_folder(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() == fs::file_type::directory && !ec;
}

bool safe_folder(const fs::path& root, const fs::path& folder) {
    return path_components_are_safe(root, folder, false) && is_real_folder(folder);
}

std::unexpected<TavikError> refuse(std::string_view reason, const fs::path& source) {
    return std::unexpected(TavikError::edit_rejected(std::string(reason) + ": " + source.string()));
}

bool is_inside(const fs::path& path, const fs::path& folder) {
    const auto rest = rest_below(folder, path);
    return rest && !rest->empty();
}

}  // namespace

bool path_components_are_safe(const fs::path& root, const fs::path& path, bool missing_tail) {
    const auto rest = rest_below(root, path);
    if (!rest || rest->empty()) return false;
    if (!std::all_of(rest->begin(), rest->end(), is_plain_name)) return false;
    const std::size_t walk = missing_tail ? rest->size() - 1 : rest->size();
    fs::path current = root;
    for (std::size_t i = 0; i < walk; ++i) {
        current /= (*rest)[i];
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(current, ec);
        if (ec) return missing_tail && ec == std::errc::no_such_file_or_directory;
        if (status.type() != fs::file_type::directory) return false;
    }
    return true;
}

bool trash_folders_are_safe(const fs::path& root) {
    for (const fs::path& folder : {root / ".tavik", root / ".tavik" / "trash"}) {
        std::error_code ec;
        (void)fs::symlink_status(folder, ec);
        if (ec) continue;
        if (!path_components_are_safe(root, folder, false) || !is_real_folder(folder)) return false;
    }
    return true;
}

bool is_deletable_target(const fs::path& root, const fs::path& target) {
    const auto rest = rest_below(root, target);
    if (!rest || rest->empty()) return false;
    if ((*rest)[0].native() != ".tavik") return true;
    return rest->size() >= 3 && (*rest)[1].native() == "storage";
}

bool manifest_is_safe(const fs::path& operation_dir, const trash_manifest::TrashManifest& manifest,
                      const fs::path& project_root) {
    if (manifest.schema_version != trash_manifest::kSchemaVersion) return false;
    if (!utils::same_path_components(manifest.project_root, project_root.native())) return false;
    if (!utils::same_path_components(trash_manifest::operation_dir(project_root, manifest.operation_id).native(),
                                     operation_dir.native())) {
        return false;
    }
    if (manifest.entries.empty()) return false;
    if (!safe_folder(project_root, operation_dir)) return false;
    if (!safe_folder(project_root, operation_dir / "files")) return false;
    std::vector<fs::path> seen;
    for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
        const fs::path original(manifest.entries[i].original_path);
        const fs::path name = original.filename();
        if (name.empty() || !is_plain_name(name)) return false;
        if (!is_deletable_target(project_root, original)) return false;
        if (!path_components_are_safe(project_root, original, true)) return false;
        if (std::any_of(seen.begin(), seen.end(), [&](const fs::path& p) {
                return utils::same_path_components(p.native(), original.native());
            })) {
            return false;
        }
        seen.push_back(original);
        const fs::path slot = trash_manifest::slot_dir(operation_dir, i);
        if (!safe_folder(project_root, slot)) return false;
        if ((slot / name).native() != manifest.entries[i].quarantined_path) return false;
    }
    return true;
}

Result<std::vector<fs::path>> validate_sources(const fs::path& root, const std::vector<fs::path>& sources) {
    if (sources.empty()) return std::unexpected(TavikError::edit_rejected("select at least one project item to delete"));
    std::vector<fs::path> accepted;
    std::set<fs::path> seen;
    for (const fs::path& source : sources) {
        if (!source.is_absolute()) return refuse("delete path must be absolute", source);
        fs::path trimmed = source;
        while (!trimmed.has_filename() && trimmed.has_relative_path()) trimmed = trimmed.parent_path();
        const fs::path name = trimmed.filename();
        if (name.empty() || !is_plain_name(name)) return refuse("cannot delete the project root", source);
        if (!trimmed.has_parent_path()) return refuse("delete path has no parent", source);
        std::error_code ec;
        const fs::path parent = fs::canonical(trimmed.parent_path(), ec);
        if (ec) return std::unexpected(trash_manifest::io_error("resolve media parent", ec));
        const fs::path target = parent / name;
        if (!is_deletable_target(root, target)) {
            return refuse("media delete is limited to files inside the project root", source);
        }
        (void)fs::symlink_status(target, ec);
        if (ec) return std::unexpected(trash_manifest::io_error("inspect media delete target", ec));
        if (seen.insert(target).second) accepted.push_back(target);
    }
    // Fewest components first, so that a folder comes before what lies in
    // it; the counts are taken once, not at every comparison.
    std::vector<std::pair<std::size_t, fs::path>> counted;
    counted.reserve(accepted.size());
    for (fs::path& target : accepted) counted.emplace_back(components(target).size(), std::move(target));
    std::stable_sort(counted.begin(), counted.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<fs::path> kept;
    std::vector<fs::path> kept_folders;  // the kept targets that are real folders
    for (auto& entry : counted) {
        fs::path& target = entry.second;
        const bool covered = std::any_of(kept_folders.begin(), kept_folders.end(),
                                         [&](const fs::path& folder) { return is_inside(target, folder); });
        if (covered) continue;
        if (is_real_folder(target)) kept_folders.push_back(target);
        kept.push_back(std::move(target));
    }
    return kept;
}

}  // namespace tavik::commands::project::trash_validation
