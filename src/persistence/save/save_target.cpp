#include "persistence/save/save_target.hpp"

#include <map>
#include <system_error>

#include "persistence/dirs.hpp"
#include "persistence/save/save_token.hpp"
#include "persistence/server/server_link.hpp"
#include "commands/project/workspace_detect.hpp"
#include "persistence/workspace/workspace_root.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"
#include "types/project_path.hpp"
#include "utils/json/detail/utf8.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;
using state::app::ProjectStorageMode;

namespace {

bool is_entry(const fs::path& path) { return types::WorkspaceEntryPath::has_entry_shape(path.native()); }

// The extension without its dot, when it is valid UTF-8 (none otherwise).
std::optional<std::string> utf8_extension(const fs::path& path) {
    std::string ext = path.extension().native();
    if (ext.empty()) return std::nullopt;
    ext.erase(0, 1);
    if (ext.empty() || !json::detail::valid_utf8(ext)) return std::nullopt;
    return ext;
}

SaveTarget workspace(fs::path root) { return SaveTarget{SaveTarget::Workspace{std::move(root)}}; }
SaveTarget single_file(fs::path path, std::string extension, ProjectStorageMode mode) {
    return SaveTarget{SaveTarget::SingleFile{std::move(path), std::move(extension), mode}};
}

// What the resolution needs to know of the disk, looked up in one blocking
// hop.
struct DiskFacts {
    bool same = false;
    bool directory = false;
    bool regular_file = false;
};

// A save to a place that is not the project's own: a folder, a legacy file,
// or a new folder; another project's entry is refused.
Result<SaveTarget> resolve_elsewhere(const fs::path& requested, const DiskFacts& facts) {
    if (facts.directory) return workspace(requested);
    if (is_entry(requested)) {
        return std::unexpected(TavikError::edit_rejected(
            "Tavik blocked a save into another project's workspace entry: " + requested.string() +
            ". Use File > Save As\u2026 and choose an empty folder"));
    }
    // Exact, case-sensitive: `X.TAVIK` names a new workspace folder.
    if (auto ext = utf8_extension(requested); ext && (*ext == "tavik" || *ext == "tavikproj")) {
        return single_file(requested, *ext, ProjectStorageMode::LegacySingle);
    }
    return workspace(requested);
}

// The project's own path when its entry file is not there to ask: by the
// storage form the window recorded.
Result<SaveTarget> resolve_by_mode(const fs::path& requested, std::optional<ProjectStorageMode> mode) {
    if (!mode) {
        return std::unexpected(TavikError::edit_rejected(
            "Tavik could not determine this project's storage format and blocked overwriting it. Use File > Save "
            "As\u2026 to save the current edits to a new project folder"));
    }
    switch (*mode) {
        case ProjectStorageMode::InlineWorkspace:
            return single_file(requested, "tavik", ProjectStorageMode::InlineWorkspace);
        case ProjectStorageMode::SplitWorkspace:
            if (auto root = root_for_known_split_workspace(requested)) return workspace(std::move(*root));
            return std::unexpected(
                TavikError::edit_rejected("Split workspace has an invalid save target: " + requested.string()));
        case ProjectStorageMode::CorruptSplit:
            return std::unexpected(corrupt_split_rejection());
        case ProjectStorageMode::LegacySingle:
            return single_file(requested, utf8_extension(requested).value_or("tavik"),
                               ProjectStorageMode::LegacySingle);
    }
    return std::unexpected(TavikError::internal("unknown project storage mode"));
}

}  // namespace

bool is_same_project_path(const std::optional<fs::path>& recorded, const fs::path& requested) {
    if (!recorded) return false;
    if (types::same_path_components(recorded->native(), requested.native())) return true;
    auto same = same_workspace_root(*recorded, requested);
    return same && *same;
}

std::optional<fs::path> root_for_known_split_workspace(const fs::path& path) {
    auto entry = types::WorkspaceEntryPath::parse(std::string_view(path.native()));
    if (!entry) return std::nullopt;
    return fs::path(entry->root_path());
}

TavikError corrupt_split_rejection() {
    return TavikError::edit_rejected(
        "Tavik detected a damaged split project and blocked overwriting it. Reopen the project and choose Back Up and "
        "Repair, or use File > Save As\u2026 to save the current edits to a new project folder");
}

Result<void> validate_save_state_path(const fs::path& path, ProjectStorageMode mode) {
    const bool entry = is_entry(path);
    if (entry && mode == ProjectStorageMode::LegacySingle) {
        return std::unexpected(
            TavikError::edit_rejected("A workspace entry must not be recorded as a legacy single file: " + path.string()));
    }
    if (!entry && (mode == ProjectStorageMode::InlineWorkspace || mode == ProjectStorageMode::SplitWorkspace)) {
        return std::unexpected(TavikError::edit_rejected(
            "Workspace state path must be the canonical .tavik/project.tavik entry: " + path.string()));
    }
    return {};
}

void keep_live_cache_pointers(std::vector<types::MediaItem>& items, const std::vector<types::MediaItem>& live) {
    std::map<utils::Uuid, const types::MediaItem*> by_id;
    for (const types::MediaItem& item : live) by_id.emplace(item.id, &item);
    for (types::MediaItem& item : items) {
        if (auto twin = by_id.find(item.id); twin != by_id.end()) types::adopt_cache_pointers(item, *twin->second);
    }
}

bool targets_open_project(const std::optional<fs::path>& recorded, const SaveTarget& target) {
    if (!recorded) return true;
    if (const auto* file = target.single_file()) {
        return types::same_path_components(file->path.native(), recorded->native());
    }
    auto root = root_for_known_split_workspace(*recorded);
    return root && types::same_path_components(root->native(), target.workspace()->root.native());
}

runtime::Task<Result<SaveTarget>> resolve_save_target(state::app::AppState& state, fs::path requested) {
    std::optional<fs::path> recorded;
    {
        auto project = co_await state.project.project.read();
        if (project->project_info.file_path) recorded = fs::path(*project->project_info.file_path);
    }
    std::optional<ProjectStorageMode> mode;
    {
        auto held = co_await state.project.storage_mode.read();
        mode = *held;
    }
    auto look = [recorded, requested] {
        DiskFacts facts;
        facts.same = is_same_project_path(recorded, requested);
        std::error_code ec;
        const fs::file_status status = fs::status(requested, ec);
        facts.directory = !ec && status.type() == fs::file_type::directory;
        facts.regular_file = !ec && status.type() == fs::file_type::regular;
        return facts;
    };
    const DiskFacts facts = co_await runtime::spawn_blocking(std::move(look));
    if (!facts.same) co_return resolve_elsewhere(requested, facts);
    if (is_entry(requested) && facts.regular_file) {
        co_return co_await save_target_for_own_entry(state, std::move(requested), mode);
    }
    co_return resolve_by_mode(requested, mode);
}

runtime::Task<Result<SaveTarget>> save_target_for_own_entry(state::app::AppState& /*state*/, fs::path entry,
                                                            std::optional<ProjectStorageMode> mode) {
    const fs::path root = root_for_known_split_workspace(entry).value_or(fs::path{});
    std::optional<ProjectStorageMode> layout;
    {
        auto lock = co_await acquire_workspace_lifecycle_lock_waiting(root);
        if (!lock) co_return std::unexpected(std::move(lock.error()));
        // The window's entry-layout stamp is not the gate's record type, so
        // the gate reads the entry afresh: one parse per save.
        auto verified = co_await verify_workspace_layout_locked(entry, mode, nullptr, *lock);
        if (!verified) co_return std::unexpected(std::move(verified.error()));
        layout = *verified;
    }
    if (layout == ProjectStorageMode::InlineWorkspace) {
        co_return single_file(std::move(entry), "tavik", ProjectStorageMode::InlineWorkspace);
    }
    if (layout == ProjectStorageMode::SplitWorkspace) co_return workspace(root);
    co_return std::unexpected(TavikError(error_kind::ProjectCorrupted{
        "This project's entry file disappeared while saving: " + entry.string() +
        ". Use File > Save As\u2026 to save the current edits to a new project folder"}));
}

runtime::Task<Result<AppliedSave>> apply_save_to_state(state::app::AppState& state, fs::path saved_path,
                                                       const ProjectSaveToken& token,
                                                       std::optional<std::vector<types::MediaItem>> media_items,
                                                       std::optional<std::string> name,
                                                       std::chrono::sys_time<std::chrono::nanoseconds> saved_at,
                                                       ProjectStorageMode mode) {
    if (auto valid = validate_save_state_path(saved_path, mode); !valid) co_return std::unexpected(valid.error());
    co_await retag_unsaved_server_link(state, saved_path);

    std::optional<fs::path> recorded;
    {
        auto project = co_await state.project.project.read();
        if (project->project_info.file_path) recorded = fs::path(*project->project_info.file_path);
    }
    auto compare = [recorded, saved_path] { return is_same_project_path(recorded, saved_path); };
    const bool same_project = co_await runtime::spawn_blocking(std::move(compare));

    // Held from the comparison to the mode's installation, so an edit lands
    // either before the comparison (and keeps the project unsaved) or after
    // the flag was cleared (and sets it again).
    auto project = co_await state.project.project.write();
    auto matched = ProjectSaveToken::matches(token, *project);
    if (!matched) co_return std::unexpected(std::move(matched.error()));
    project->project_info.file_path = saved_path.string();
    project->project_info.modified_at = saved_at;
    if (*matched) {
        if (media_items) {
            if (same_project) keep_live_cache_pointers(*media_items, project->media_items);
            project->media_items = std::move(*media_items);
        }
        if (name) project->project_info.name = std::move(*name);
        project->is_dirty = false;
    } else {
        project->is_dirty = true;
    }
    co_await state.project.install_storage_mode(mode);
    co_return AppliedSave{project->project_info.name, *matched};
}

}  // namespace tavik::commands::project
