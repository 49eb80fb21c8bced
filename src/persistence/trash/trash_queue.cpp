#include "persistence/trash/trash_queue.hpp"
#include "utils/json/value.hpp"

#include <algorithm>
#include <system_error>

#include <nlohmann/json.hpp>

#include "persistence/media/media_audit.hpp"
#include "persistence/trash/trash_paths.hpp"
#include "persistence/trash/trash_validation.hpp"
#include "platform/app_handle.hpp"
#include "state/project_watcher.hpp"
#include "types/project.hpp"
#include "utils/log.hpp"
#include "utils/path_components.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project::trash_queue {

namespace fs = std::filesystem;
using trash_manifest::io_error;
using trash_manifest::ManifestState;
using trash_manifest::path_exists;

namespace {

constexpr std::string_view kLog = "tavik_app_lib::commands::project::trash_queue";

}  // namespace

std::int64_t unix_ms(json::UtcDateTime time) {
    return std::chrono::floor<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

Result<TrashRoot> check_trash_root(const fs::path& project_root) {
    std::error_code ec;
    TrashRoot out;
    out.root = fs::canonical(project_root, ec);
    if (ec) return std::unexpected(io_error("resolve active project root", ec));
    const fs::path trash = trash_manifest::trash_root(out.root);
    if (!path_exists(trash)) return out;
    if (!trash_validation::trash_folders_are_safe(out.root)) {
        return std::unexpected(TavikError::edit_rejected("media trash sidecar contains an unsafe symlink"));
    }
    out.exists = true;
    return out;
}

Result<std::vector<fs::directory_entry>> list_trash_root(const fs::path& root) {
    std::error_code ec;
    fs::directory_iterator it(trash_manifest::trash_root(root), ec);
    if (ec) return std::unexpected(io_error("read media trash root", ec));
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const fs::directory_entry& a, const fs::directory_entry& b) { return a.path() < b.path(); });
    return entries;
}

Result<std::vector<TrashQueueOperation>> list_queue_in(const fs::path& project_root) {
    auto checked = check_trash_root(project_root);
    if (!checked) return std::unexpected(std::move(checked.error()));
    std::vector<TrashQueueOperation> out;
    if (!checked->exists) return out;
    auto listing = list_trash_root(checked->root);
    if (!listing) return std::unexpected(std::move(listing.error()));
    for (const fs::directory_entry& entry : *listing) {
        auto manifest = trash_manifest::read_manifest(entry.path());
        if (!manifest || manifest->state != ManifestState::Quarantined) continue;
        if (!trash_validation::manifest_is_safe(entry.path(), *manifest, checked->root)) continue;
        TrashQueueOperation operation{manifest->operation_id, unix_ms(manifest->created_at),
                                      unix_ms(manifest->expires_at), {}};
        for (const auto& e : manifest->entries) {
            if (!path_exists(e.quarantined_path)) continue;
            operation.files.push_back(
                {utils::lossy_utf8(fs::path(e.original_path).filename().native()), e.original_path, e.quarantined_path});
        }
        if (!operation.files.empty()) out.push_back(std::move(operation));
    }
    std::stable_sort(out.begin(), out.end(), [](const TrashQueueOperation& a, const TrashQueueOperation& b) {
        return a.created_at_ms > b.created_at_ms;
    });
    return out;
}

Result<QueuedOperation> load_quarantined_manifest(const fs::path& project_root, const utils::Uuid& operation_id) {
    std::error_code ec;
    const fs::path root = fs::canonical(project_root, ec);
    if (ec) return std::unexpected(io_error("resolve active project root", ec));
    const fs::path dir = trash_manifest::operation_dir(root, operation_id);
    auto manifest = trash_manifest::read_manifest(dir);
    if (!manifest) return std::unexpected(TavikError::edit_rejected("delete queue item no longer exists"));
    if (manifest->state != ManifestState::Quarantined || !trash_validation::manifest_is_safe(dir, *manifest, root)) {
        return std::unexpected(TavikError::edit_rejected("delete queue item is not safe to process"));
    }
    return QueuedOperation{dir, std::move(*manifest), root};
}

Result<trash_storage::ProjectFileTrashBatch> restore_operation_in(const fs::path& project_root,
                                                                  const utils::Uuid& operation_id,
                                                                  json::UtcDateTime now) {
    auto queued = load_quarantined_manifest(project_root, operation_id);
    if (!queued) return std::unexpected(std::move(queued.error()));
    auto batch = trash_manifest::batch_of(queued->manifest, queued->root);
    if (auto restored = trash_storage::restore_batch(batch, now); !restored) {
        return std::unexpected(std::move(restored.error()));
    }
    if (auto removed = trash_manifest::remove_operation_dir(queued->operation_dir); !removed) {
        log::warn(kLog, "restored media trash operation cleanup will be retried",
                  {{"error", removed.error().to_string()}, {"operation", operation_id.to_string()}});
    }
    return batch;
}

Result<trash_storage::ProjectFileTrashBatch> permanently_delete_operation_in(const fs::path& project_root,
                                                                             const utils::Uuid& operation_id,
                                                                             const std::function<void()>& hook) {
    auto queued = load_quarantined_manifest(project_root, operation_id);
    if (!queued) return std::unexpected(std::move(queued.error()));
    auto batch = trash_manifest::batch_of(queued->manifest, queued->root);
    bool hooked = false;
    const auto run_hook = [&] {
        if (hooked) return;
        hooked = true;
        if (hook) hook();
    };
    std::optional<TavikError> first_failure;
    const std::string operation = operation_id.to_string();
    for (const auto& e : batch.entries) {
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(e.quarantined_path, ec);
        if (ec) {
            run_hook();
            continue;
        }
        if (status.type() == fs::file_type::directory) {
            run_hook();
            fs::remove_all(e.quarantined_path, ec);
        } else {
            fs::remove(e.quarantined_path, ec);
        }
        if (!ec) {
            media_audit::record("trash-permanent-delete", e.original_path,
                                "quarantine=" + e.quarantined_path.string() + " operation=" + operation);
            run_hook();
        } else if (ec == std::errc::no_such_file_or_directory) {
            run_hook();
        } else if (!first_failure) {
            first_failure = io_error("permanently delete queued media", ec);
        }
    }
    if (first_failure) return std::unexpected(std::move(*first_failure));
    if (auto removed = trash_manifest::remove_operation_dir(queued->operation_dir); !removed) {
        log::warn(kLog, "permanently deleted media trash operation cleanup will be retried",
                  {{"error", removed.error().to_string()}, {"operation", operation}});
    }
    return batch;
}

void mark_project_media_offline(std::vector<types::MediaItem>& items, const trash_storage::ProjectFileTrashBatch& batch,
                                bool offline) {
    for (types::MediaItem& item : items) {
        const fs::path file(item.file_path);
        const bool hit = std::any_of(batch.entries.begin(), batch.entries.end(), [&](const auto& e) {
            return trash_paths::same_logical_path(file, e.original_path);
        });
        if (hit) item.is_offline = offline;
    }
}

types::ProjectFilesEvent file_change_event(const trash_storage::ProjectFileTrashBatch& batch,
                                           types::ProjectFilesChangeKind kind) {
    types::ProjectFilesEvent event;
    event.kind = kind;
    for (const auto& e : batch.entries) {
        std::string rest;
        const bool below = utils::strip_path_prefix(e.original_path.native(), batch.project_root.native(), rest);
        event.paths.push_back(below && !rest.empty() ? rest : e.original_path.native());
    }
    return event;
}

void emit_file_change(platform::AppHandle& app, const trash_storage::ProjectFileTrashBatch& batch,
                      types::ProjectFilesChangeKind kind) {
    std::string failure;
    if (auto text = json::to_text(file_change_event(batch, kind)); !text) {
        failure = text.error().to_string();
    } else {
        try {
            app.emit_all(state::PROJECT_FILES_CHANGED_EVENT, nlohmann::json::parse(*text));
            return;
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    log::warn(kLog, "project file trash change emit failed", {{"error", failure}});
}

}  // namespace tavik::commands::project::trash_queue

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project::trash_queue::TrashQueueFile);
TAVIK_JSON_INSTANTIATE(tavik::commands::project::trash_queue::TrashQueueOperation);
TAVIK_JSON_INSTANTIATE(tavik::commands::project::trash_queue::ProjectFileTrashResult);
TAVIK_JSON_INSTANTIATE(tavik::commands::project::trash_queue::FinalizeProjectTrashResult);
TAVIK_JSON_INSTANTIATE(tavik::commands::project::trash_queue::ProjectFileDeleteInspection);
