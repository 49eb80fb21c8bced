// The server trash of a synced project's media, and the shelf documents
// the page reads and replaces whole.

#include <fstream>
#include <iterator>

#include "collab/media/target.hpp"
#include "persistence/storage/project_storage.hpp"
#include "persistence/workspace/workspace_writer.hpp"
#include "runtime/sync.hpp"
#include "server/client.hpp"
#include "server/collab_media.hpp"
#include "state/project_sessions.hpp"
#include "utils/atomic_write.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project_storage {

namespace fs = std::filesystem;

namespace {


// Serialises every shelf document write of the process, for every project
// and window; taken before the target is resolved.
runtime::AsyncMutex SHELF_DOC_WRITE_GATE;

runtime::Task<Answer<collab_media::Target>> target_of(const Session& session, std::string expected_project_id) {
    std::optional<std::string> expected = std::move(expected_project_id);
    co_return co_await collab_media::resolve_target(session->state(), std::move(expected));
}

std::string_view name_of(std::string_view rel_path) {
    const std::size_t slash = rel_path.rfind('/');
    return slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
}

}  // namespace

runtime::Task<Answer<void>> project_storage_trash_remote(Session session, Client client,
                                                         std::string expected_project_id, std::string rel_path) {
    auto target = co_await target_of(session, std::move(expected_project_id));
    if (!target) co_return std::unexpected(std::move(target.error()));
    std::string project_id = target->project_id;
    std::string sent = rel_path;
    auto trashed = co_await server::collab_media::trash_collab_media(*client, std::move(project_id), std::move(sent));
    if (!trashed) co_return std::unexpected(trashed.error().to_string());
    auto local = shelf_target(target->root, rel_path);
    if (!local) co_return Answer<void>{};
    auto drop = [root = target->root, path = *local, rel_path] {
        // The shelf's own copy of a file only: never the shelf root or a
        // folder, never through a linked folder.
        if (path == shelf_root(root) || !confined_below(shelf_root(root), path)) return;
        std::error_code ec;
        if (fs::is_directory(fs::symlink_status(path, ec))) return;
        fs::remove(path, ec);
        if (ec && ec != std::errc::no_such_file_or_directory) {
            log::warn(kLog, "project storage: shelf cache not dropped",
                      {{"error", os_error_text(ec.value())}, {"rel_path", rel_path}});
        }
    };
    co_await runtime::spawn_blocking(std::move(drop));
    co_return Answer<void>{};
}

runtime::Task<Answer<void>> project_storage_restore_remote(Session session, Client client,
                                                           std::string expected_project_id, std::string rel_path) {
    auto target = co_await target_of(session, std::move(expected_project_id));
    if (!target) co_return std::unexpected(std::move(target.error()));
    std::string project_id = target->project_id;
    auto restored =
        co_await server::collab_media::restore_collab_media(*client, std::move(project_id), std::move(rel_path));
    if (!restored) co_return std::unexpected(restored.error().to_string());
    co_return Answer<void>{};
}

runtime::Task<Answer<void>> project_storage_purge_remote(Session session, Client client,
                                                         std::string expected_project_id, std::string rel_path) {
    auto target = co_await target_of(session, std::move(expected_project_id));
    if (!target) co_return std::unexpected(std::move(target.error()));
    std::string project_id = target->project_id;
    auto purged = co_await server::collab_media::purge_collab_media(*client, std::move(project_id), std::move(rel_path));
    if (!purged) co_return std::unexpected(purged.error().to_string());
    co_return Answer<void>{};
}

runtime::Task<Answer<std::vector<TrashedFile>>> project_storage_list_trash(Session session, Client client,
                                                                           std::string expected_project_id) {
    auto target = co_await target_of(session, std::move(expected_project_id));
    if (!target) co_return std::unexpected(std::move(target.error()));
    auto route = server::collab_media::media_route(target->project_id, "/trash");
    if (!route) co_return std::unexpected(route.error().to_string());
    auto listing = co_await server::collab_media::collab_media_get(*client, std::move(*route));
    if (!listing) co_return std::unexpected(listing.error().to_string());
    std::vector<TrashedFile> files;
    for (server::collab_media::MediaEntry& entry : listing->media) {
        TrashedFile file;
        file.name = std::string(name_of(entry.rel_path));
        file.size = entry.size;
        file.uploaded_by = entry.uploaded_by.value_or("");
        file.trashed_by = entry.trashed_by.value_or("");
        file.trashed_at = std::move(entry.trashed_at);
        file.stream_url = std::move(entry.download_url);
        if (entry.thumb_url && !entry.thumb_url->empty()) file.thumb_url = std::move(entry.thumb_url);
        file.rel_path = std::move(entry.rel_path);
        files.push_back(std::move(file));
    }
    co_return files;
}

runtime::Task<Answer<std::optional<std::string>>> project_storage_read_doc(Session session, std::string name,
                                                                           std::string expected_project_id) {
    auto target = co_await target_of(session, std::move(expected_project_id));
    if (!target) co_return std::unexpected(std::move(target.error()));
    auto path = doc_path(target->root, name);
    if (!path) co_return std::unexpected(std::move(path.error()));
    auto read = [path = *path]() -> Answer<std::optional<std::string>> {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            const int error = errno;
            if (error == ENOENT) return std::optional<std::string>{};
            return std::unexpected(os_error_text(error));
        }
        std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        if (in.bad()) return std::unexpected(os_error_text(EIO));
        if (utils::lossy_utf8(text) != text) return std::unexpected(std::string("stream did not contain valid UTF-8"));
        return std::optional<std::string>(std::move(text));
    };
    co_return co_await runtime::spawn_blocking(std::move(read));
}

runtime::Task<Answer<void>> project_storage_write_doc(Session session, std::string name, std::string content,
                                                      std::string expected_project_id) {
    runtime::AsyncMutex::Guard gate = co_await SHELF_DOC_WRITE_GATE.lock();
    auto target = co_await target_of(session, std::move(expected_project_id));
    if (!target) co_return std::unexpected(std::move(target.error()));
    auto path = doc_path(target->root, name);
    if (!path) co_return std::unexpected(std::move(path.error()));
    // Through the atomic writer, flushed before its rename: a crash leaves
    // the old document or the new one, never an empty one.
    fs::path destination = std::move(*path);
    co_await project::stamp_self_write(session->state(), destination);
    auto written = co_await utils::write_bytes_atomic(std::move(destination), std::move(content));
    if (!written) {
        if (const auto* io = written.error().as<utils::AtomicWriteError::Io>()) {
            co_return std::unexpected(os_error_text(io->source.value()));
        }
        co_return std::unexpected(written.error().to_string());
    }
    co_return Answer<void>{};
}

}  // namespace tavik::commands::project_storage
