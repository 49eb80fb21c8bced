#pragma once
// Snapshots of AI studio inputs: a file the user takes as an input is first
// copied into the project, as "snapshot-<uuid>.<ext>" in the media folder's
// `sources` (or `sources/workspaces/<workspace id>` for one workspace).
//
// The copy is taken from the one open file and checked against it and its
// path afterwards, so a source that grows, shrinks, is rewritten in place
// or is replaced while it is read is refused rather than half taken. The
// target folder must not be reached through a link, so nothing is written
// out of the project; and a failed copy leaves no file behind. The caller
// holds the project's workspace lifecycle lock (as every writer into the
// media folder does) and passes it in; all of this blocks on the disk.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <sys/stat.h>
#include <system_error>

#include "base/error.hpp"
#include "persistence/dirs.hpp"

namespace tavik::commands::ai_studio_source_snapshot {

// Removes the snapshot file it holds when dropped armed.
class PendingSnapshot {
public:
    explicit PendingSnapshot(std::filesystem::path path) : path_(std::move(path)) {}
    PendingSnapshot(const PendingSnapshot&) = delete;
    PendingSnapshot& operator=(const PendingSnapshot&) = delete;
    ~PendingSnapshot();
    // Disarms the guard and answers the path.
    std::filesystem::path take();

private:
    std::optional<std::filesystem::path> path_;
};

struct SnapshotRequest {
    std::filesystem::path source;
    std::filesystem::path active_root;
    std::filesystem::path expected_root;
    std::optional<std::string> workspace_id;
    bool source_is_media_bin_item = false;
};

// The snapshot's path (canonical). EditRejected for an unsafe workspace id,
// roots that differ, a source that is no regular file, a workspace picture
// the project does not own, a link in the target folder's way or a source
// that changed while it was copied; Io "no lifecycle lock held for {}"
// without the root's lock; CloudFileUnavailable for a source whose content
// is not on the machine.
Result<std::filesystem::path> snapshot_source_into(const SnapshotRequest& request,
                                                   std::span<const project::WorkspaceLifecycleLock> held_locks);

// As above with a workspace id, the answer expressed under the expected
// root, the folder the page knows. Io "Workspace snapshot escaped its
// project" when it does not lie inside the active root.
Result<std::filesystem::path> snapshot_workspace_source_locked(
    const SnapshotRequest& request, std::span<const project::WorkspaceLifecycleLock> held_locks);

// Size, modification time, device, inode and status-change time agree.
bool same_source(const struct stat& first, const struct stat& second);
// "webp", "jpeg", "jpg" or "png", in any letter case.
bool picture_extension(const std::filesystem::path& path);
// A stem "snapshot-" followed by a UUID.
bool owned_snapshot_name(const std::filesystem::path& path);
// 1 to 128 ASCII letters, digits, "-" and "_".
bool safe_workspace_id(std::string_view id);

// ETIMEDOUT and ENEEDAUTH (the codes a cloud file provider answers for
// content that is not downloaded) as CloudFileUnavailable; else io_error.
TavikError source_read_error(const std::filesystem::path& source, const std::error_code& ec);
TavikError io_error(const std::error_code& ec);

}  // namespace tavik::commands::ai_studio_source_snapshot
