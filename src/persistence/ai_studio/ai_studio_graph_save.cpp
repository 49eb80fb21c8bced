#include "persistence/ai_studio/ai_studio_graph_save.hpp"

#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <asio/post.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ai_studio/workspace_paths.hpp"
#include "bridge/workspace_split.hpp"
#include "commands/project/workspace_detect.hpp"
#include "persistence/ai_studio/ai_studio_graph_overrides.hpp"
#include "persistence/ai_studio/ai_studio_refs.hpp"
#include "persistence/ai_studio/ai_studio_refs_graph.hpp"
#include "persistence/ai_studio/ai_studio_refs_io.hpp"
#include "persistence/convert/convert_legacy_state.hpp"
#include "persistence/dirs.hpp"
#include "persistence/media/asset_loss_guard.hpp"
#include "persistence/project_id.hpp"
#include "persistence/workspace/workspace_render.hpp"
#include "persistence/workspace/workspace_writer.hpp"
#include "state/app/app_state.hpp"
#include "utils/log.hpp"
#include "persistence/media/media_bin_index.hpp"
#include "persistence/project_support.hpp"
#include "persistence/workspace/workspace_root.hpp"
#include "types/project.hpp"
#include "utils/atomic_write.hpp"
#include "utils/json/json.hpp"
#include "utils/json/value.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;

// `text` moved from `from` to `to` when it names a place inside `from`,
// spelled as `from` or through its canonical path.
bool remap_path_text(std::string& text, const fs::path& from, const fs::path& to) {
    if (text.empty() || text.front() != '/') return false;
    auto relative = media_bin_index::project_relative_path(from, fs::path(text));
    if (!relative) return false;
    text = (relative->empty() ? to : to / *relative).string();
    return true;
}

bool remap_tree(nlohmann::json& value, const fs::path& from, const fs::path& to) {
    bool changed = false;
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        return remap_path_text(text, from, to);
    }
    if (value.is_array() || value.is_object()) {
        for (auto& child : value) changed = remap_tree(child, from, to) || changed;
    }
    return changed;
}

// The graph file's text as it is on disk; none when it does not exist.
runtime::Task<Result<std::optional<std::string>>> read_graph_on_disk(fs::path graph) {
    auto read = [graph = std::move(graph)]() -> Result<std::optional<std::string>> {
        std::error_code ec;
        const bool present = fs::exists(graph, ec);
        if (ec) return std::unexpected(TavikError::io(fmt::format("read {}: {}", display(graph), ec.message())));
        if (!present) return std::optional<std::string>{};
        std::ifstream in(graph, std::ios::binary);
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (!in.good() && !in.eof()) return std::unexpected(TavikError::io("cannot read " + display(graph)));
        if (utils::lossy_utf8(text) != text) {
            return std::unexpected(TavikError::io("read " + display(graph) + ": stream did not contain valid UTF-8"));
        }
        return std::optional<std::string>(std::move(text));
    };
    co_return co_await runtime::spawn_blocking(std::move(read));
}

// The override standing in for the graph file, else the file.
runtime::Task<Result<std::optional<std::string>>> read_graph_file(std::optional<fs::path> root) {
    if (!root) co_return std::optional<std::string>{};
    const fs::path graph = graph_path_for_root(*root);
    std::optional<std::string> standing = co_await graph_read_override(graph);
    if (standing) co_return standing;
    co_return co_await read_graph_on_disk(graph);
}

std::map<std::string, std::string> sorted_refs(const std::unordered_map<std::string, std::string>& rewrites) {
    return std::map<std::string, std::string>(rewrites.begin(), rewrites.end());
}

}  // namespace

runtime::Task<Result<std::optional<std::string>>> read_graph(const types::ProjectState& project) {
    // The root is taken now, so the caller's project may change once this
    // returns.
    return read_graph_file(workspace_root_for_project(project));
}

runtime::Task<Result<PreparedGraph>> prepare_graph_persistence(std::string graph, const types::ProjectState& project,
                                                               const std::map<utils::Uuid, types::MediaItem>& cache) {
    auto parsed = json::parse_value(graph);
    if (!parsed) co_return std::unexpected(TavikError::serialization(parsed.error().to_string()));
    types::ProjectState copy = project;
    GraphRefReconcileResult reconciled = reconcile_cached_graph_refs(*parsed, copy, cache);
    auto assets = assets_persistence(copy);
    if (!assets) co_return std::unexpected(std::move(assets.error()));
    PreparedGraph prepared;
    if (reconciled.graph_changed) {
        auto pretty = json::to_pretty_text(*parsed);
        if (!pretty) co_return std::unexpected(TavikError::serialization(pretty.error().to_string()));
        prepared.text = std::move(*pretty);
    } else {
        prepared.text = std::move(graph);
    }
    prepared.media_items = std::move(copy.media_items);
    prepared.media_refs = sorted_refs(reconciled.rewrites);
    prepared.assets = std::move(*assets);
    co_return prepared;
}

Result<void> remap_prepared_graph_paths(PreparedGraph& prepared, const fs::path& from, const fs::path& to) {
    // One folder under two spellings: every path already names the right place.
    if (auto same = same_workspace_root(from, to); same && *same) return {};
    auto tree = json::parse_value(prepared.text);
    if (!tree) return std::unexpected(TavikError::serialization(tree.error().to_string()));
    if (remap_tree(*tree, from, to)) {
        auto text = json::to_pretty_text(*tree);
        if (!text) return std::unexpected(TavikError::serialization(text.error().to_string()));
        prepared.text = std::move(*text);
    }
    for (types::MediaItem& item : prepared.media_items) remap_path_text(item.file_path, from, to);
    return {};
}

runtime::Task<Result<void>> materialize_prepared_graph_at_root(const PreparedGraph& prepared, fs::path root) {
    // A text that is no graph never reaches the new folder, and the file
    // there is always in the one written form.
    auto tree = json::parse_value(prepared.text);
    if (!tree) co_return std::unexpected(TavikError::serialization(tree.error().to_string()));
    auto indented = json::to_pretty_text(*tree);
    if (!indented) co_return std::unexpected(TavikError::serialization(indented.error().to_string()));
    auto writing = write_graph_bytes_unlocked(graph_path_for_root(root), std::move(*indented));
    auto written = co_await std::move(writing);
    co_return written;
}

namespace {

using RefMap = std::map<std::string, std::string>;
using state::app::ProjectStorageMode;

constexpr std::string_view kPersistLogTarget = "tavik_app_lib::commands::project::ai_studio_graph_save";

bool is_project_corrupted(const TavikError& error) { return error.as<error_kind::ProjectCorrupted>() != nullptr; }

// `.tavik/meta.json` as it is, none when missing; Io otherwise.
Result<std::optional<std::string>> read_meta_before_migration(const fs::path& meta) {
    std::error_code ec;
    const bool present = fs::exists(meta, ec);
    auto failure = [&meta](const std::string& reason) {
        return TavikError::io(fmt::format("read {} before inline migration: {}", display(meta), reason));
    };
    if (ec) return std::unexpected(failure(ec.message()));
    if (!present) return std::optional<std::string>{};
    std::ifstream in(meta, std::ios::binary);
    if (!in) return std::unexpected(failure("cannot open"));
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::unexpected(failure("cannot read"));
    return std::optional<std::string>(std::move(text));
}

// The inline project written out in the split layout; the sync it amounts to.
runtime::Task<Result<MediaIndexSync>> migrate_inline_workspace(state::app::AppState& state,
                                                               const types::ProjectState& copy, const fs::path& root,
                                                               const WorkspaceLifecycleLock& lock,
                                                               std::optional<ProjectStorageMode> mode,
                                                               bool verify_layout) {
    auto rendered = render_workspace(copy, root);
    if (!rendered) co_return std::unexpected(std::move(rendered.error()));
    const fs::path entry = bridge::workspace_main_path(root);
    if (verify_layout) {
        auto verified = co_await verify_workspace_layout_locked(entry, mode, &state.project.entry_layout_stamp, lock);
        if (!verified) co_return std::unexpected(std::move(verified.error()));
    }
    auto recovery = co_await asset_loss_guard::reconcile_asset_loss(entry, rendered->media_index);
    merge_recovered_assets(*rendered, std::move(recovery.recovered));

    const fs::path meta_path = root / ".tavik" / "meta.json";
    auto read_meta = [meta_path] { return read_meta_before_migration(meta_path); };
    auto present = co_await runtime::spawn_blocking(std::move(read_meta));
    if (!present) co_return std::unexpected(std::move(present.error()));
    std::string meta;
    if (*present) {
        meta = std::move(**present);
    } else {
        auto made = render_meta_json(copy, std::nullopt, copy.project_info.name, new_project_id());
        if (!made) co_return std::unexpected(std::move(made.error()));
        meta = std::move(*made);
    }
    auto written = co_await write_workspace_atomic_locked(std::move(meta), *rendered, state, lock);
    if (!written) co_return std::unexpected(std::move(written.error()));
    asset_loss_guard::consume_asset_removals(recovery.authorized);
    for (const FileWrite& file : rendered->files) co_await stamp_self_write(state, file.path);
    co_await stamp_self_write(state, meta_path);
    co_await state.project.install_storage_mode(ProjectStorageMode::SplitWorkspace);

    MediaIndexSync sync;
    sync.index_path = root / ".tavik" / "media" / "index.tavik";
    sync.entry_path = entry;
    sync.reconciled = sync.entry_checked = sync.entry_written = sync.index_written = true;
    co_return sync;
}

// The caller's text on the way out of a refused media step, so the page's
// graph is not lost with it.
runtime::Task<Result<RefMap>> write_source_then_fail(state::app::AppState& state, const fs::path& graph_path,
                                                     std::optional<std::string> source_text, TavikError error) {
    if (source_text) {
        auto written = co_await write_graph_bytes_unlocked(graph_path, std::move(*source_text));
        if (!written) co_return std::unexpected(std::move(written.error()));
        co_await remove_graph_read_override(graph_path);
        co_await stamp_self_write(state, graph_path);
    }
    co_return std::unexpected(std::move(error));
}

}  // namespace

runtime::Task<Result<RefMap>> persist_graph_with_cached_refs_locked(state::app::AppState& state, nlohmann::json graph,
                                                                    std::optional<std::string> source_text,
                                                                    const WorkspaceLifecycleLock* lifecycle_lock,
                                                                    bool verify_layout) {
    // Held to the end: no edit comes between the reconciliation of the copy
    // and the install of its media items.
    auto project = co_await state.project.project.write();
    std::optional<ProjectStorageMode> mode;
    {
        auto held = co_await state.project.storage_mode.read();
        mode = *held;
    }
    auto paths = ai_studio::workspace_paths(*project);
    if (!paths) co_return std::unexpected(std::move(paths.error()));
    const fs::path root = paths->root;
    const fs::path graph_path = graph_path_for_root(root);
    std::optional<WorkspaceLifecycleLock> own_lock;
    if (lifecycle_lock == nullptr) {
        auto taken = acquire_workspace_lifecycle_lock(root);
        if (!taken) co_return std::unexpected(std::move(taken.error()));
        own_lock.emplace(std::move(*taken));
        lifecycle_lock = &*own_lock;
    }

    types::ProjectState copy;
    GraphRefReconcileResult reconciled;
    {
        auto cached = co_await state.project.media_by_id.read();
        copy = *project;
        reconciled = reconcile_cached_graph_refs(graph, copy, *cached);
    }

    std::optional<Result<MediaIndexSync>> outcome;
    if (mode == ProjectStorageMode::InlineWorkspace) {
        outcome.emplace(co_await migrate_inline_workspace(state, copy, root, *lifecycle_lock, mode, verify_layout));
    } else {
        outcome.emplace(co_await sync_media_index_atomic_locked(root, &state, copy, *lifecycle_lock, mode));
    }
    Result<MediaIndexSync>& step = *outcome;
    if (!step) {
        if (is_project_corrupted(step.error())) {
            co_return co_await write_source_then_fail(state, graph_path, std::move(source_text),
                                                      std::move(step.error()));
        }
        co_return std::unexpected(std::move(step.error()));
    }
    project->media_items = std::move(copy.media_items);
    if (step->index_written) co_await stamp_self_write(state, step->index_path);
    if (step->entry_path) co_await stamp_self_write(state, *step->entry_path);

    std::string bytes;
    if (reconciled.graph_changed) {
        auto pretty = json::to_pretty_text(graph);
        if (!pretty) co_return std::unexpected(TavikError::serialization(pretty.error().to_string()));
        bytes = std::move(*pretty);
    } else if (source_text) {
        bytes = std::move(*source_text);
    } else {
        auto compact = json::to_text(graph);
        if (!compact) co_return std::unexpected(TavikError::serialization(compact.error().to_string()));
        bytes = std::move(*compact);
    }
    auto written = co_await write_graph_bytes_unlocked(graph_path, std::move(bytes));
    if (!written) co_return std::unexpected(std::move(written.error()));
    co_await remove_graph_read_override(graph_path);
    co_await stamp_self_write(state, graph_path);
    // A large graph's tree is freed on the blocking pool: the window's
    // edits wait for the project document, not for the teardown.
    asio::post(runtime::blocking_pool(), [dropped = std::move(graph)]() mutable { dropped = nullptr; });
    co_return sorted_refs(reconciled.rewrites);
}

runtime::Task<Result<RefMap>> persist_graph_with_cached_refs(state::app::AppState& state, std::string text) {
    auto parsed = json::parse_value(text);
    if (!parsed) co_return std::unexpected(TavikError::serialization(parsed.error().to_string()));
    auto guard = co_await lock_graph_writes();
    auto persisted =
        co_await persist_graph_with_cached_refs_locked(state, std::move(*parsed), std::move(text), nullptr, true);
    co_return persisted;
}

runtime::Task<Result<void>> repair_saved_graph_refs_inner(state::app::AppState& state,
                                                          const WorkspaceLifecycleLock* lock, bool verify_layout) {
    if (verify_layout) {
        std::optional<fs::path> root;
        {
            auto project = co_await state.project.project.read();
            if (auto paths = ai_studio::workspace_paths(*project)) root = paths->root;
        }
        std::optional<ProjectStorageMode> mode;
        {
            auto held = co_await state.project.storage_mode.read();
            mode = *held;
        }
        if (root) {
            auto agrees = [entry = bridge::workspace_main_path(*root), mode] {
                return layout_agrees_with_session(entry, mode);
            };
            if (!co_await runtime::spawn_blocking(std::move(agrees))) {
                log::warn(kPersistLogTarget, "AI Studio graph backstop skipped: workspace layout refuses writes");
                co_return Result<void>{};
            }
        }
    }
    auto guard = co_await lock_graph_writes();
    std::optional<fs::path> root;
    {
        auto project = co_await state.project.project.read();
        if (auto paths = ai_studio::workspace_paths(*project)) root = paths->root;
    }
    if (!root) co_return Result<void>{};
    if (lock != nullptr) {
        // A save into another folder holds that folder's lock while the
        // window still names the folder it leaves: nothing here may be
        // written under a lock of another folder.
        std::error_code ec;
        const fs::path real = fs::weakly_canonical(*root, ec);
        if (ec || real != lock->root()) co_return Result<void>{};
    }
    auto text = co_await read_graph_on_disk(graph_path_for_root(*root));
    if (!text) co_return std::unexpected(std::move(text.error()));
    if (!*text) co_return Result<void>{};
    auto parsed = json::parse_value(**text);
    if (!parsed) co_return std::unexpected(TavikError::serialization(parsed.error().to_string()));
    auto persisted = co_await persist_graph_with_cached_refs_locked(state, std::move(*parsed), std::move(**text), lock,
                                                                    verify_layout);
    if (!persisted) co_return std::unexpected(std::move(persisted.error()));
    co_return Result<void>{};
}

runtime::Task<Result<void>> repair_saved_graph_refs_inner(state::app::AppState& state,
                                                          const WorkspaceLifecycleLock& lock) {
    co_return co_await repair_saved_graph_refs_inner(state, &lock, true);
}
}  // namespace tavik::commands::project
