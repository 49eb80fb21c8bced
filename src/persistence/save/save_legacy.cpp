#include "persistence/save/save_legacy.hpp"

#include <chrono>
#include <system_error>
#include <utility>

#include "bridge/project_to_ast.hpp"
#include "bridge/sidecar/extract.hpp"
#include "bridge/sidecar/meta_empty.hpp"
#include "persistence/ai_studio/ai_studio_graph_save.hpp"
#include "persistence/convert/convert_legacy_state.hpp"
#include "persistence/dirs.hpp"
#include "persistence/project_id.hpp"
#include "commands/project/project_location.hpp"
#include "persistence/save/save_registration.hpp"
#include "persistence/save/save_snapshot.hpp"
#include "persistence/save/save_target.hpp"
#include "persistence/save/save_timeline_authority.hpp"
#include "persistence/server/server_link.hpp"
#include "commands/project/workspace_detect.hpp"
#include "persistence/workspace/workspace_writer.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/legacy_autosave.hpp"
#include "state/recent_projects.hpp"
#include "taviklang/printer/printer.hpp"
#include "types/project_path.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;
using state::app::ProjectStorageMode;
using types::project_model::ProjectId;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::save_legacy";

// What one save writes, rendered before any file is touched.
struct LegacyRendering {
    std::string main_text;
    std::optional<std::string> sidecar_text;  // text form with metadata only
    std::optional<std::string> meta_json;     // inline workspace only
    std::optional<TimelinePersistence> plan;  // inline workspace only
    std::optional<ProjectId> project_id;      // inline workspace only
    bool server_linked = false;
};

// The file's stem as the project's new name, when it is valid UTF-8.
std::optional<std::string> name_from_file(const fs::path& path) {
    const std::string stem = path.stem().native();
    if (stem.empty() || utils::lossy_utf8(stem) != stem) return std::nullopt;
    return stem;
}

runtime::Task<Result<LegacyRendering>> render_text_form(const types::ProjectState& snapshot, const fs::path& path,
                                                        const std::optional<fs::path>& root) {
    LegacyRendering out;
    auto tree = bridge::project_to_ast_for_legacy_save(snapshot);
    if (!tree) co_return std::unexpected(tree.error().to_tavik_error());
    out.main_text = taviklang::printer::print(*tree);

    std::optional<ServerLink> link;
    if (root) link = co_await load_workspace_server_link(*root);
    if (!link) link = co_await load_existing_server_link(path);
    out.server_linked = link.has_value();

    auto meta = bridge::sidecar::extract_app_meta(snapshot, link);
    bridge::sidecar::attach_caption_documents_meta(meta, snapshot);
    if (!bridge::sidecar::is_meta_empty(meta)) {
        auto text = json::to_pretty_text(meta);
        if (!text) co_return std::unexpected(TavikError::serialization(text.error().to_string()));
        out.sidecar_text = std::move(*text);
    }
    if (!root) co_return out;

    auto id_text = co_await read_project_id(*root);
    if (!id_text) {
        co_return std::unexpected(
            error_kind::ProjectCorrupted{"inline workspace has no project_id: " + utils::lossy_utf8(root->native())});
    }
    auto id = ProjectId::parse(*id_text);
    if (!id) co_return std::unexpected(error_kind::ProjectRepository{"inline workspace has an invalid project_id: " + id.error()});
    auto meta_json = render_meta_json(snapshot, link, snapshot.project_info.name, id->to_string());
    if (!meta_json) co_return std::unexpected(std::move(meta_json.error()));
    out.meta_json = std::move(*meta_json);
    out.project_id = *id;
    auto plan = timeline_persistence(snapshot);
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    out.plan = std::move(*plan);
    co_return out;
}

Result<LegacyRendering> render_json_form(const types::ProjectState& snapshot) {
    auto text = json::to_pretty_text(snapshot);
    if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
    LegacyRendering out;
    out.main_text = std::move(*text);
    return out;
}

runtime::Task<Result<void>> write_and_stamp(state::app::AppState& state, fs::path path, std::string text) {
    auto written = co_await write_atomic(path, std::move(text));
    if (!written) co_return written;
    co_await stamp_self_write(state, std::move(path));
    co_return Result<void>{};
}

// After an inline entry was written: the next multi-file save must rewrite
// it (its recorded fingerprint is of the split entry, if any), a window that
// still believed the folder split learns it is inline now, and the saved
// AI Studio graph's media references are repaired.
runtime::Task<Result<void>> repair_after_legacy_workspace_save(state::app::AppState& state, const fs::path& entry,
                                                               ProjectStorageMode mode,
                                                               const WorkspaceLifecycleLock& lock) {
    {
        auto written = co_await state.project.written_files.lock();
        written->erase(entry);
    }
    if (mode == ProjectStorageMode::InlineWorkspace) {
        std::optional<ProjectStorageMode> recorded;
        {
            auto current = co_await state.project.storage_mode.read();
            recorded = *current;
        }
        if (recorded == ProjectStorageMode::SplitWorkspace) {
            auto detect = [entry] { return detect_workspace_storage_mode(entry); };
            auto detected = co_await runtime::spawn_blocking(std::move(detect));
            if (detected && *detected != ProjectStorageMode::SplitWorkspace) {
                co_await state.project.install_storage_mode(ProjectStorageMode::InlineWorkspace);
            }
        }
    }
    co_return co_await repair_saved_graph_refs_inner(state, lock);
}

}  // namespace

runtime::Task<Result<void>> save_legacy(platform::AppHandle* app, state::app::AppState& state,
                                        std::optional<state::LocalProjectCatalog> catalog, fs::path path,
                                        std::string extension, ProjectStorageMode mode) {
    if (auto valid = validate_save_state_path(path, mode); !valid) co_return valid;
    if (mode != ProjectStorageMode::InlineWorkspace && mode != ProjectStorageMode::LegacySingle) {
        // Writing the whole project into a split entry would orphan its part
        // files; the target resolution never asks for it.
        co_return std::unexpected(TavikError::internal("a single-file save cannot record the storage mode " +
                                                       std::string(state::app::debug_text(mode))));
    }

    // The folder lock of an inline workspace is held until the graph repair:
    // the gate's verdict, the catalogue commit, the writes and the
    // registration form one unit against other windows and processes.
    const auto entry = types::WorkspaceEntryPath::parse(std::string_view(path.native()));
    std::optional<WorkspaceLifecycleLock> lock;
    if (entry) {
        auto taken = co_await acquire_workspace_lifecycle_lock_waiting(fs::path(entry->root_path()));
        if (!taken) co_return std::unexpected(std::move(taken.error()));
        lock.emplace(std::move(*taken));
        auto gate = co_await verify_workspace_layout_locked(path, mode, nullptr, *lock);
        if (!gate) co_return std::unexpected(std::move(gate.error()));
    }

    std::optional<fs::path> root;
    if (mode == ProjectStorageMode::InlineWorkspace) {
        if (!entry) {
            co_return std::unexpected(TavikError::io(
                "inline workspace path is not the canonical .tavik/project.tavik entry: " +
                utils::lossy_utf8(path.native())));
        }
        root = fs::path(entry->root_path());
        if (auto location = co_await validate_save_location(*root, catalog); !location) co_return location;
    }

    const std::optional<std::string> new_name = root ? std::nullopt : name_from_file(path);
    const auto saved_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
    auto snapshot = co_await snapshot_for_save(std::nullopt, state, path, new_name, std::nullopt, saved_at);
    if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));

    const bool text_form = extension == "tavik";
    Result<LegacyRendering> rendered = std::unexpected(TavikError::internal("not rendered"));
    if (text_form) {
        rendered = co_await render_text_form(snapshot->project, path, root);
    } else {
        rendered = render_json_form(snapshot->project);
    }
    if (!rendered) co_return std::unexpected(std::move(rendered.error()));

    // Only an inline workspace rendered with its id is an inline-workspace
    // save: the catalogue steps and meta.json belong to it alone.
    const bool inline_save = root && rendered->project_id;
    if (inline_save && catalog) {
        auto authority = co_await persist_timeline_authority_before_materialization(
            *rendered->plan, snapshot->project, *catalog, state, snapshot->token, *rendered->project_id);
        if (!authority) co_return authority;
    }

    if (path.has_parent_path()) {
        std::error_code error;
        fs::create_directories(path.parent_path(), error);
        if (error) co_return std::unexpected(TavikError::io(error.message()));
    }
    if (auto written = co_await write_and_stamp(state, path, std::move(rendered->main_text)); !written) {
        co_return written;
    }
    if (inline_save) {
        auto written = co_await write_and_stamp(state, meta_path(*root), std::move(*rendered->meta_json));
        if (!written) co_return written;
    }
    if (text_form) {
        const fs::path sidecar = sidecar_path_for(path);
        if (rendered->sidecar_text) {
            auto written = co_await write_atomic(sidecar, std::move(*rendered->sidecar_text));
            if (written) {
                co_await stamp_self_write(state, sidecar);
            } else {
                log::warn(kLogTarget, "Sidecar write failed: " + written.error().to_string());
            }
        } else {
            // Nothing left to keep beside the file: a stale sidecar would
            // bring old metadata back on the next open.
            std::error_code ignored;
            fs::remove(sidecar, ignored);
        }
    }
    // The JSON form has no sidecar, and `<name>.tavik.meta` beside it may be
    // the sidecar of a `<name>.tavik` project in the same folder: it stays.

    auto applied = co_await apply_save_to_state(state, path, snapshot->token, std::nullopt, new_name, saved_at, mode);
    if (!applied) co_return std::unexpected(std::move(applied.error()));

    if (inline_save && catalog) {
        types::ProjectState live;
        {
            auto project = co_await state.project.project.read();
            live = *project;
        }
        auto plan = timeline_persistence(live);
        if (!plan) co_return std::unexpected(std::move(plan.error()));
        auto registered = co_await register_workspace_snapshot(std::move(plan->path_bindings), *catalog, live, *root,
                                                               *rendered->project_id, std::nullopt);
        if (!registered) co_return registered;
        auto current = co_await state.project.project_id.write();
        *current = *rendered->project_id;
    }

    if (lock) {
        auto repaired = co_await repair_after_legacy_workspace_save(state, path, mode, *lock);
        if (!repaired) co_return repaired;
    }
    lock.reset();

    (void)state::remove_autosave(path);

    if (app) {
        if (auto data_dir = state::recent_projects::instance_data_dir(app)) {
            co_await state::recent_projects::add_to_recents(std::move(*data_dir), utils::lossy_utf8(path.native()),
                                                            applied->project_name, rendered->server_linked);
        }
    }
    co_return Result<void>{};
}

}  // namespace tavik::commands::project
