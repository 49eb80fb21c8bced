#include "media/import/intake.hpp"

#include <array>
#include <optional>
#include <system_error>
#include <vector>

#include "commands/media/generated_name.hpp"
#include "persistence/active_root.hpp"
#include "commands/project/import_copy.hpp"
#include "generation/v2v_mlt.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::media::import::intake {

namespace {

namespace fs = std::filesystem;

// Whole components of `prefix` lead `path`; empty components (repeated or
// trailing separators) do not count.
bool leads_with(const fs::path& path, const fs::path& prefix) {
    auto p = path.begin();
    for (const fs::path& part : prefix) {
        if (part.empty()) continue;
        while (p != path.end() && p->empty()) ++p;
        if (p == path.end() || *p != part) return false;
        ++p;
    }
    return true;
}

}  // namespace

std::vector<fs::path> system_temporary_folders() {
    std::vector<fs::path> folders;
    std::error_code ec;
    if (fs::path dir = fs::temp_directory_path(ec); !ec && !dir.empty()) folders.push_back(std::move(dir));
    for (const char* fixed : {"/tmp", "/var/tmp", "/var/folders"}) folders.emplace_back(fixed);
    return folders;
}

fs::path resolved(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return path;
    return canonical;
}

bool under_root(const fs::path& path, const fs::path& resolved_path, const fs::path& root) {
    if (!root.is_absolute() || root.relative_path().empty()) return false;
    const fs::path resolved_root = resolved(root);
    return leads_with(path, root) || leads_with(path, resolved_root) || leads_with(resolved_path, resolved_root);
}

runtime::Task<Result<bool>> needs_copy(state::app::AppState& state, fs::path path) {
    const fs::path canonical = resolved(path);

    auto config = utils::config_dir();
    if (!config) co_return std::unexpected(std::move(config.error()));
    auto cache = utils::cache_dir();
    if (!cache) co_return std::unexpected(std::move(cache.error()));
    std::vector<fs::path> roots = system_temporary_folders();
    roots.push_back(*config / "local-agent");
    roots.push_back(*cache);
    if (auto stills = v2v_mlt::still_temp_dir()) roots.push_back(*stills);

    const bool generated = generated_name::generated_project_root(canonical).has_value();
    bool temporary = generated;
    for (const fs::path& root : roots) {
        if (temporary) break;
        temporary = under_root(path, canonical, root);
    }

    const std::optional<std::string> project_root = co_await project::media_actions::active_project_root(state);
    if (!project_root) {
        if (temporary) {
            co_return std::unexpected(TavikError::edit_rejected("open a project before importing temporary media"));
        }
        co_return false;
    }
    const fs::path root(*project_root);
    if (!generated && leads_with(canonical, resolved(root) / ".tavik")) {
        co_return std::unexpected(
            TavikError::edit_rejected("cannot import files from project's .tavik/ directory: " + path.string()));
    }
    co_return temporary && !project::import_copy::is_project_copy(root, path);
}

}  // namespace tavik::commands::media::import::intake
