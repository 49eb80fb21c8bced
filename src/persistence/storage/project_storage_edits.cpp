// Folder and file edits on the shelf. Deletes are for good (no project
// trash); renames keep the media bin index in step, and a file rename first
// moves the file in the server's media index.

#include <sys/stat.h>

#include "collab/media/target.hpp"
#include "bridge/workspace_split.hpp"
#include "commands/project/file_move.hpp"
#include "persistence/workspace/workspace_writer.hpp"
#include "persistence/storage/project_storage.hpp"
#include "server/client.hpp"
#include "server/collab_media.hpp"
#include "state/project_sessions.hpp"
#include "utils/log.hpp"
#include "utils/rename_noreplace.hpp"
#include "tavik-mlt/gates.hpp"

namespace tavik::commands::project_storage {

namespace fs = std::filesystem;

namespace {


bool something_at(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// The shelf root and `path` once the shelf's folders are resolved: edits
// never reach through a linked folder to something off the shelf.
Answer<void> on_shelf(const fs::path& root, const fs::path& path) {
    if (!confined_below(shelf_root(root), path)) return std::unexpected(std::string(kOutsideShelf));
    return {};
}

// What the frame resolves for every shelf edit.
struct Frame {
    fs::path root;
    fs::path path;  // relPath on the shelf
    // The window's watcher of `.tavik`, which must not take the shelf's
    // edits for changes from outside: each is stamped before it is made.
    std::shared_ptr<state::WorkspaceWatcher> watcher;

    void stamp(const fs::path& changed) const { project::stamp_own_write(watcher, changed); }
    // A rename also rewrites the media bin index.
    void stamp_rename(const fs::path& from, const fs::path& to) const {
        stamp(from);
        stamp(to);
        stamp(bridge::workspace_media_index_path(root));
    }
};

runtime::Task<Answer<Frame>> frame_for(Session session, std::string expected_project_id, const std::string& rel_path) {
    std::optional<std::string> expected = std::move(expected_project_id);
    auto target = co_await collab_media::resolve_target(session->state(), std::move(expected));
    if (!target) co_return std::unexpected(std::move(target.error()));
    auto path = shelf_target(target->root, rel_path);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto watcher = co_await project::workspace_watcher_of(session->state());
    co_return Frame{target->root, std::move(*path), std::move(watcher)};
}

}  // namespace

runtime::Task<Answer<void>> project_storage_mkdir(Session session, std::string expected_project_id,
                                                  std::string rel_path) {
    auto frame = co_await frame_for(session, std::move(expected_project_id), rel_path);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    auto work = [frame = *frame]() -> Answer<void> {
        // Judged before anything is made: a linked folder on the way is refused.
        if (auto inside = on_shelf(frame.root, frame.path); !inside) return inside;
        stamp_folders_to_make(frame.watcher, frame.root, frame.path);
        std::error_code ec;
        fs::create_directories(frame.path, ec);
        if (ec) return std::unexpected(os_text(ec));
        return {};
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<Answer<void>> project_storage_delete_folder(Session session, std::string expected_project_id,
                                                          std::string rel_path) {
    auto frame = co_await frame_for(session, std::move(expected_project_id), rel_path);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    if (frame->path == shelf_root(frame->root)) {
        co_return std::unexpected(std::string("the asset storage root cannot be deleted"));
    }
    auto work = [frame = *frame]() -> Answer<void> {
        if (auto inside = on_shelf(frame.root, frame.path); !inside) return inside;
        struct stat info {};
        if (::lstat(frame.path.c_str(), &info) != 0) return std::unexpected(os_error_text(errno));
        if (!S_ISDIR(info.st_mode)) return std::unexpected(os_error_text(ENOTDIR));
        std::error_code ec;
        frame.stamp(frame.path);
        for (fs::recursive_directory_iterator it(frame.path, ec), end; !ec && it != end; it.increment(ec)) {
            frame.stamp(it->path());
        }
        ec.clear();
        mlt::with_sources_unopened([&] { fs::remove_all(frame.path, ec); });
        if (ec) return std::unexpected(os_text(ec));
        return {};
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<Answer<void>> project_storage_delete_file(Session session, std::string expected_project_id,
                                                        std::string rel_path) {
    auto frame = co_await frame_for(session, std::move(expected_project_id), rel_path);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    auto work = [frame = *frame]() -> Answer<void> {
        if (auto inside = on_shelf(frame.root, frame.path); !inside) return inside;
        std::error_code ec;
        const fs::file_status status = fs::status(frame.path, ec);
        if (ec) return std::unexpected(os_text(ec));
        if (fs::is_directory(status)) return std::unexpected(std::string("that is a folder, not a file"));
        frame.stamp(frame.path);
        const int unlinked = mlt::with_sources_unopened([&] { return ::unlink(frame.path.c_str()) == 0 ? 0 : errno; });
        if (unlinked != 0) return std::unexpected(os_error_text(unlinked));
        return {};
    };
    co_return co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<Answer<std::string>> project_storage_rename_folder(Session session, std::string expected_project_id,
                                                                 std::string rel_path, std::string name) {
    auto frame = co_await frame_for(session, std::move(expected_project_id), rel_path);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    auto renamed = renamed_shelf_path(rel_path, name);
    if (!renamed) co_return std::unexpected(std::move(renamed.error()));
    auto new_path = shelf_target(frame->root, *renamed);
    if (!new_path) co_return std::unexpected(std::move(new_path.error()));
    if (*new_path == frame->path) co_return rel_path;
    auto move = [frame = *frame, to = *new_path]() -> Answer<void> {
        if (auto inside = on_shelf(frame.root, frame.path); !inside) return inside;
        if (auto inside = on_shelf(frame.root, to); !inside) return inside;
        constexpr std::string_view kTaken = "a folder with that name already exists";
        if (something_at(to)) return std::unexpected(std::string(kTaken));
        frame.stamp_rename(frame.path, to);
        // Never replacing: a name taken after the test above is refused too.
        auto done = mlt::with_sources_unopened([&] { return utils::rename_noreplace(frame.path, to); });
        if (!done && done.error() == std::errc::file_exists) return std::unexpected(std::string(kTaken));
        if (!done) return std::unexpected(os_text(done.error()));
        return {};
    };
    if (auto moved = co_await runtime::spawn_blocking(std::move(move)); !moved) {
        co_return std::unexpected(std::move(moved.error()));
    }
    fs::path root = frame->root;
    fs::path from = frame->path;
    fs::path to = *new_path;
    auto rebound = co_await project::rebind_project_entry_or_rollback(std::move(root), std::move(from), std::move(to));
    if (!rebound) co_return std::unexpected(rebound.error().to_string());
    if (*rebound) {
        log::warn(kLog,
                  "shelf folder rename committed without a MediaBin index update; continuing so the UI rescans "
                  "the committed path",
                  {{"from", frame->path.string()}, {"to", new_path->string()}});
    }
    co_return std::move(*renamed);
}

runtime::Task<Answer<std::string>> project_storage_rename_file(Session session, Client client,
                                                               std::string expected_project_id,
                                                               std::string rel_path, std::string name) {
    std::optional<std::string> expected = std::move(expected_project_id);
    auto target = co_await collab_media::resolve_target(session->state(), std::move(expected));
    if (!target) co_return std::unexpected(std::move(target.error()));
    auto planned = planned_shelf_rename(target->root, rel_path, name);
    if (!planned) co_return std::unexpected(std::move(planned.error()));
    if (*planned == rel_path) co_return rel_path;

    std::string project_id = target->project_id;
    std::string from_rel = rel_path;
    std::string to_rel = *planned;
    auto rekeyed = co_await server::collab_media::rekey_collab_media(*client, std::move(project_id),
                                                                     std::move(from_rel), std::move(to_rel));
    if (!rekeyed) {
        const server::ServerError& error = rekeyed.error();
        if (error.is(server::ServerError::Kind::Unauthorized) || error.is(server::ServerError::Kind::NotAuthenticated) ||
            error.is_status(404)) {
            log::debug(kLog, "project storage: rename has no server index to move", {{"error", error.debug_string()}});
        } else {
            co_return std::unexpected(error.to_string());
        }
    }

    auto old_path = shelf_target(target->root, rel_path);
    if (!old_path) co_return std::unexpected(std::move(old_path.error()));
    auto new_path = shelf_target(target->root, *planned);
    if (!new_path) co_return std::unexpected(std::move(new_path.error()));
    if (*old_path == *new_path) co_return std::move(*planned);
    enum class Moved { no_copy, moved };
    auto watcher = co_await project::workspace_watcher_of(session->state());
    Frame frame{target->root, *old_path, std::move(watcher)};
    auto move = [frame, root = target->root, from = *old_path, to = *new_path]() -> Answer<Moved> {
        struct stat info {};
        // The shelf holds no copy: the server rename alone stands.
        if (::lstat(from.c_str(), &info) != 0) return Moved::no_copy;
        if (auto inside = on_shelf(root, from); !inside) return std::unexpected(std::move(inside.error()));
        if (auto inside = on_shelf(root, to); !inside) return std::unexpected(std::move(inside.error()));
        constexpr std::string_view kTaken = "a file with that name already exists";
        if (something_at(to)) return std::unexpected(std::string(kTaken));
        frame.stamp_rename(from, to);
        auto renamed = mlt::with_sources_unopened([&] { return utils::rename_noreplace(from, to); });
        if (!renamed && renamed.error() == std::errc::file_exists) return std::unexpected(std::string(kTaken));
        if (!renamed) return std::unexpected(os_text(renamed.error()));
        return Moved::moved;
    };
    auto moved = co_await runtime::spawn_blocking(std::move(move));
    if (!moved) co_return std::unexpected(std::move(moved.error()));
    if (*moved == Moved::moved) {
        fs::path root = target->root;
        fs::path from = *old_path;
        fs::path to = *new_path;
        auto rebound =
            co_await project::rebind_project_entry_or_rollback(std::move(root), std::move(from), std::move(to));
        if (!rebound) co_return std::unexpected(rebound.error().to_string());
        if (*rebound) log::warn(kLog, "project storage: renamed without a bin index", {{"rel_path", rel_path}});
    }
    co_return std::move(*planned);
}

}  // namespace tavik::commands::project_storage
