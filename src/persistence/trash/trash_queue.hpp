#pragma once
// The project's trash queue: the quarantined operations that wait to be
// restored or deleted for good, and the records the trash commands answer.
// Also the shared steps after a trash: marking media items offline and
// telling the page which files changed.
//
// Nothing here takes a lock: the trash commands call these under the
// window's lifecycle lock.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "persistence/trash/trash_manifest.hpp"
#include "persistence/trash/trash_storage.hpp"
#include "base/error.hpp"
#include "types/project_dir.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::types {
struct MediaItem;
}

namespace tavik::commands::project::trash_queue {

struct TrashQueueFile {
    std::string name;
    std::string original_path;
    std::string quarantined_path;
    friend bool operator==(const TrashQueueFile&, const TrashQueueFile&) = default;
};

struct TrashQueueOperation {
    utils::Uuid operation_id;
    std::int64_t created_at_ms = 0;
    std::int64_t expires_at_ms = 0;
    std::vector<TrashQueueFile> files;
    friend bool operator==(const TrashQueueOperation&, const TrashQueueOperation&) = default;
};

struct ProjectFileTrashResult {
    utils::Uuid operation_id;
    std::int64_t expires_at_ms = 0;
};

struct FinalizeProjectTrashResult {
    std::uint64_t finalized_count = 0;
    std::optional<std::int64_t> next_expiry_ms;  // null: nothing waits
};

struct ProjectFileDeleteInspection {
    std::uint64_t file_count = 0;
    std::uint64_t in_use_count = 0;
};

std::int64_t unix_ms(json::UtcDateTime time);

// The canonical root and whether `.tavik/trash` exists; EditRejected
// "media trash sidecar contains an unsafe symlink" when `.tavik` or the
// trash is a link or no folder.
struct TrashRoot {
    std::filesystem::path root;
    bool exists = false;
};
Result<TrashRoot> check_trash_root(const std::filesystem::path& project_root);
// The readable entries of the trash folder; Io "read media trash root".
Result<std::vector<std::filesystem::directory_entry>> list_trash_root(const std::filesystem::path& root);

// Quarantined, safe operations with a file left, newest first.
Result<std::vector<TrashQueueOperation>> list_queue_in(const std::filesystem::path& project_root);

struct QueuedOperation {
    std::filesystem::path operation_dir;
    trash_manifest::TrashManifest manifest;
    std::filesystem::path root;  // canonical
};
Result<QueuedOperation> load_quarantined_manifest(const std::filesystem::path& project_root,
                                                  const utils::Uuid& operation_id);

// Moves the operation's files back and removes its folder.
Result<trash_storage::ProjectFileTrashBatch> restore_operation_in(const std::filesystem::path& project_root,
                                                                  const utils::Uuid& operation_id,
                                                                  json::UtcDateTime now);

// Deletes the operation's files for good, going on past failures. `hook`
// runs at most once, as soon as the operation can no longer be restored
// whole (the commands drop it from the undo history there).
Result<trash_storage::ProjectFileTrashBatch> permanently_delete_operation_in(
    const std::filesystem::path& project_root, const utils::Uuid& operation_id, const std::function<void()>& hook);

// Sets `is_offline` on every item at or below an original path of the batch.
void mark_project_media_offline(std::vector<types::MediaItem>& items, const trash_storage::ProjectFileTrashBatch& batch,
                                bool offline);

// "project:files-changed" with the batch's paths relative to its root.
types::ProjectFilesEvent file_change_event(const trash_storage::ProjectFileTrashBatch& batch,
                                           types::ProjectFilesChangeKind kind);
void emit_file_change(platform::AppHandle& app, const trash_storage::ProjectFileTrashBatch& batch,
                      types::ProjectFilesChangeKind kind);

}  // namespace tavik::commands::project::trash_queue

namespace tavik::json {

template <>
struct Codec<commands::project::trash_queue::TrashQueueFile>
    : Record<commands::project::trash_queue::TrashQueueFile, "TrashQueueFile"> {
    using F = commands::project::trash_queue::TrashQueueFile;
    static constexpr auto fields = std::tuple{
        field<"name">(&F::name),
        field<"originalPath">(&F::original_path),
        field<"quarantinedPath">(&F::quarantined_path),
    };
};

template <>
struct Codec<commands::project::trash_queue::TrashQueueOperation>
    : Record<commands::project::trash_queue::TrashQueueOperation, "TrashQueueOperation"> {
    using O = commands::project::trash_queue::TrashQueueOperation;
    static constexpr auto fields = std::tuple{
        field<"operationId">(&O::operation_id),
        field<"createdAtMs">(&O::created_at_ms),
        field<"expiresAtMs">(&O::expires_at_ms),
        field<"files">(&O::files),
    };
};

template <>
struct Codec<commands::project::trash_queue::ProjectFileTrashResult>
    : Record<commands::project::trash_queue::ProjectFileTrashResult, "ProjectFileTrashResult"> {
    using R = commands::project::trash_queue::ProjectFileTrashResult;
    static constexpr auto fields = std::tuple{
        field<"operationId">(&R::operation_id),
        field<"expiresAtMs">(&R::expires_at_ms),
    };
};

template <>
struct Codec<commands::project::trash_queue::FinalizeProjectTrashResult>
    : Record<commands::project::trash_queue::FinalizeProjectTrashResult, "FinalizeProjectTrashResult"> {
    using R = commands::project::trash_queue::FinalizeProjectTrashResult;
    static constexpr auto fields = std::tuple{
        field<"finalizedCount">(&R::finalized_count),
        field<"nextExpiryMs">(&R::next_expiry_ms),
    };
};

template <>
struct Codec<commands::project::trash_queue::ProjectFileDeleteInspection>
    : Record<commands::project::trash_queue::ProjectFileDeleteInspection, "ProjectFileDeleteInspection"> {
    using R = commands::project::trash_queue::ProjectFileDeleteInspection;
    static constexpr auto fields = std::tuple{
        field<"fileCount">(&R::file_count),
        field<"inUseCount">(&R::in_use_count),
    };
};

}  // namespace tavik::json

// Compiled once, in trash_queue.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project::trash_queue::TrashQueueFile);
TAVIK_JSON_EXTERN(tavik::commands::project::trash_queue::TrashQueueOperation);
TAVIK_JSON_EXTERN(tavik::commands::project::trash_queue::ProjectFileTrashResult);
TAVIK_JSON_EXTERN(tavik::commands::project::trash_queue::FinalizeProjectTrashResult);
TAVIK_JSON_EXTERN(tavik::commands::project::trash_queue::ProjectFileDeleteInspection);
