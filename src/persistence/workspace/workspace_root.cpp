#include "persistence/workspace/workspace_root.hpp"

#include <fmt/format.h>

#include "types/project.hpp"
#include "types/project_path.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

std::optional<fs::path> workspace_root_for_project(const types::ProjectState& project) {
    const auto& recorded = project.project_info.file_path;
    if (!recorded) return std::nullopt;
    auto entry = types::WorkspaceEntryPath::parse(std::string_view(*recorded));
    if (!entry) return std::nullopt;
    return fs::path(entry->root_path());
}

Result<bool> same_workspace_root(const fs::path& first, const fs::path& second) {
    const auto resolve = [](const fs::path& root) -> Result<fs::path> {
        std::error_code ec;
        fs::path canonical = fs::canonical(root, ec);
        if (ec) {
            return std::unexpected(TavikError::io(
                fmt::format("resolve project lifecycle root {}: {}", root.string(), os_error_text(ec.value()))));
        }
        return canonical;
    };
    auto a = resolve(first);
    if (!a) return std::unexpected(std::move(a.error()));
    auto b = resolve(second);
    if (!b) return std::unexpected(std::move(b.error()));
    return types::same_path_components(a->native(), b->native());
}

}  // namespace tavik::commands::project
