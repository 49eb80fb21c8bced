#include "ai_studio/media/media_cleanup.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "ai_studio/media/media_files.hpp"
#include "ai_studio/media_dir.hpp"
#include "persistence/workspace/project_workspaces_projection.hpp"
#include "persistence/workspace/project_workspaces_repository.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/project_sessions.hpp"
#include "utils/atomic_write.hpp"
#include "utils/font_util.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/read_file.hpp"

namespace tavik::commands::ai_studio_media {

namespace fs = std::filesystem;
namespace repo = state::local_project_repository;
namespace workspaces = project_workspaces_repository;
using types::project_model::DocumentKind;
using types::project_model::ProjectId;

namespace {

constexpr std::string_view kCleanupLogTarget = "ai_studio_media";
// The saved graph and the pin map are the application's own files; a file
// far beyond what either grows to is not read.
constexpr std::uintmax_t kMaxStudioDocumentBytes = std::uintmax_t{64} << 20;

// Device and inode: what two names of one file share.
using FileIdentity = std::pair<dev_t, ino_t>;

TavikError cleanup_io_error(const std::error_code& ec) { return TavikError::io(os_error_text(ec.value())); }

KeySet keys_of_studio_file(const fs::path& file) {
    KeySet keys;
    auto text = utils::read_file_bytes(file, kMaxStudioDocumentBytes);
    if (!text) return keys;
    auto value = json::parse_value(*text);
    if (value) collect_graph_stems(*value, keys);
    return keys;
}

// The identities of the files the media bin items open (links followed,
// as opening them does); unopenable items are skipped.
std::set<FileIdentity> media_item_identities(const std::vector<std::string>& paths) {
    std::set<FileIdentity> identities;
    for (const auto& path : paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::access(path.c_str(), R_OK) == 0) {
            identities.emplace(st.st_dev, st.st_ino);
        }
    }
    return identities;
}

// Adds the key of every file in `folder` that is one of `identities`. The
// directory's own inode numbers (d_ino, the file serial number POSIX gives
// each entry) rule out almost every entry without a stat of its own, so a
// folder of thousands of results costs little more than listing it; links
// and entries of unknown type are stat-ed, as opening them would follow.
void add_media_bin_keys(const fs::path& folder, const std::set<FileIdentity>& identities, KeySet& keep) {
    std::set<ino_t> inodes;
    for (const auto& identity : identities) inodes.insert(identity.second);
    const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd < 0) return;
    DIR* dir = ::fdopendir(dir_fd);
    if (dir == nullptr) {
        ::close(dir_fd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        const bool direct = entry->d_type == DT_REG;
        if (direct && !inodes.contains(entry->d_ino)) continue;
        if (entry->d_type == DT_DIR) continue;
        struct stat st {};
        if (::fstatat(dir_fd, entry->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
        if (!identities.contains({st.st_dev, st.st_ino})) continue;
        if (::faccessat(dir_fd, entry->d_name, R_OK, 0) != 0) continue;
        if (auto key = media_file_key(fs::path(std::string(name)))) keep.insert(std::move(*key));
    }
    ::closedir(dir);
}

}  // namespace

Gathered<std::vector<nlohmann::json>> documents_from_team_workspace_list(const nlohmann::json& list) {
    if (!list.is_array()) return std::unexpected(std::string("server Workspace list must be an array"));
    std::vector<nlohmann::json> documents;
    documents.reserve(list.size());
    for (const auto& element : list) {
        const auto document = element.is_object() ? element.find("document") : element.end();
        if (!element.is_object() || document == element.end()) {
            return std::unexpected(std::string("server Workspace carries no pages document"));
        }
        documents.push_back(*document);
    }
    return documents;
}

runtime::Task<Gathered<std::vector<nlohmann::json>>> team_workspace_documents(
    std::shared_ptr<repo::SqliteProjectRepository> repository, ProjectId project_id,
    std::shared_ptr<server::TavikServerClient> client) {
    auto team = workspaces::team_owner_id(repository, project_id);
    if (!team) co_return std::unexpected(std::move(team.error()));
    if (!*team) co_return std::vector<nlohmann::json>{};
    if (!client) co_return std::unexpected(std::string("the server client is unavailable"));
    const std::string project_text = project_id.to_string();
    std::string method = "GET";
    std::string path = "/v0/collab/projects/" + project_text + "/workspaces";
    auto answer = co_await client->team_api(std::move(method), std::move(path), std::nullopt);
    if (!answer) co_return std::unexpected(answer.error().to_string());
    if (auto valid = project_workspaces_projection::validate_remote_collection(*answer, project_text, **team);
        !valid) {
        co_return std::unexpected(std::move(valid.error()));
    }
    co_return documents_from_team_workspace_list(*answer);
}

runtime::Task<Gathered<std::vector<nlohmann::json>>> durable_workspace_documents(
    platform::AppHandle& app, std::shared_ptr<state::ProjectSession> session) {
    std::optional<ProjectId> project_id;
    {
        auto id = co_await session->state().project.project_id.read();
        project_id = *id;
    }
    if (!project_id) co_return std::unexpected(std::string("the active project has no catalog id"));
    auto repository = workspaces::project_repository(app);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    std::vector<nlohmann::json> documents;
    for (const DocumentKind kind : {DocumentKind::CanvasWorkspace, DocumentKind::Canvas}) {
        auto listed = repo::list_project_documents(**repository, *project_id, kind);
        if (!listed) {
            co_return std::unexpected("could not list " + std::string(types::project_model::debug_name(kind)) +
                                      " documents: " + listed.error().to_string());
        }
        for (auto& keyed : *listed) documents.push_back(std::move(keyed.snapshot.state));
    }
    auto team = co_await team_workspace_documents(*repository, *project_id,
                                                  app.managed().get<server::TavikServerClient>());
    if (!team) co_return std::unexpected(std::move(team.error()));
    for (auto& document : *team) documents.push_back(std::move(document));
    co_return documents;
}

KeySet referenced_stems_from_saved_graph(const fs::path& media_dir) {
    return keys_of_studio_file(media_dir.parent_path() / "space-graph.json");
}

KeySet pinned_stems(const fs::path& media_dir) {
    return keys_of_studio_file(media_dir.parent_path() / "creative-asset-pins.json");
}

KeySet sweep_keep_set(const std::vector<std::string>& referenced_ids, const std::vector<nlohmann::json>& documents,
                      const fs::path& media_dir, const std::vector<std::string>& media_item_paths) {
    KeySet keep;
    for (const auto& id : referenced_ids) keep.insert(sanitize_segment(id));
    for (const auto& document : documents) collect_graph_stems(document, keep);
    keep.merge(referenced_stems_from_saved_graph(media_dir));
    // Only the bin's files can match, so without one nothing is listed.
    if (const auto identities = media_item_identities(media_item_paths); !identities.empty()) {
        for (const auto folder : kSweptMediaFolders) add_media_bin_keys(media_dir / folder, identities, keep);
    }
    keep.merge(pinned_stems(media_dir));
    return keep;
}

Result<std::uint32_t> sweep_media_dir(const fs::path& media_dir, const KeySet& keep, bool nominate_nothing,
                                      const SweepClock& now) {
    std::uint32_t moved = 0;
    for (const auto folder : kSweptMediaFolders) {
        const fs::path path = media_dir / folder;
        utils::cleanup_stale_publish_staging(path);
        auto count = sweep_dir(path, keep, nominate_nothing, now);
        if (!count) return std::unexpected(std::move(count.error()));
        moved += *count;
    }
    return moved;
}

Result<std::uint32_t> sweep_workspace_sources(const fs::path& media_dir, const KeySet& keep, bool nominate_nothing,
                                              const SweepClock& now) {
    const fs::path workspaces_dir = media_dir / "sources" / "workspaces";
    std::error_code ec;
    const auto status = fs::symlink_status(workspaces_dir, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(cleanup_io_error(ec));
    if (!fs::exists(status)) return 0u;
    if (!fs::is_directory(status)) {
        return std::unexpected(TavikError::io("Workspace sources directory is not a real directory"));
    }
    std::uint32_t moved = 0;
    fs::directory_iterator it(workspaces_dir, ec);
    if (ec) return std::unexpected(cleanup_io_error(ec));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const auto type = it->symlink_status(ec);
        if (ec) return std::unexpected(cleanup_io_error(ec));
        if (!fs::is_directory(type)) continue;
        auto count = sweep_dir(it->path(), keep, nominate_nothing, now);
        if (!count) return std::unexpected(std::move(count.error()));
        moved += *count;
    }
    if (ec) return std::unexpected(cleanup_io_error(ec));
    return moved;
}

std::uint64_t flat_dir_size(const fs::path& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        std::error_code entry_ec;
        const auto status = it->symlink_status(entry_ec);
        if (entry_ec || !fs::is_regular_file(status)) continue;
        const auto size = fs::file_size(it->path(), entry_ec);
        if (!entry_ec) total += size;
    }
    return total;
}

void warn_when_quarantine_is_large(const fs::path& media_dir) {
    std::uint64_t total = 0;
    for (const auto folder : kSweptMediaFolders) total += flat_dir_size(media_dir / folder / kOrphansDir);
    if (total < kLargeQuarantineBytes) return;
    log::warn(kCleanupLogTarget,
              "AI Studio orphaned-media quarantine exceeds 2 GiB; delete "
              "`<project>/.tavik/ai-studio/media/*/.orphans` once those files are confirmed unneeded",
              {{"path", media_dir.string()}, {"bytes", std::to_string(total)}});
}

runtime::Task<Result<std::uint32_t>> cleanup_ai_studio_media(platform::AppHandle* app,
                                                             std::shared_ptr<state::ProjectSession> session,
                                                             std::vector<std::string> referenced_ids) {
    fs::path media_dir;
    std::vector<std::string> media_item_paths;
    {
        auto project = co_await session->state().project.project.read();
        auto dir = ai_studio::ai_studio_media_dir(*project);
        if (!dir) co_return std::unexpected(std::move(dir.error()));
        media_dir = std::move(*dir);
        for (const auto& item : project->media_items) media_item_paths.push_back(item.file_path);
    }

    // Gathered before the lock: see the header.
    std::vector<nlohmann::json> documents;
    if (auto gathered = co_await durable_workspace_documents(*app, session)) {
        documents = std::move(*gathered);
    } else {
        log::warn(kCleanupLogTarget, "ai studio sweep: nominating nothing, " + gathered.error());
    }
    constexpr bool kNominateNothing = true;

    auto lock = co_await lock_media_workspace(media_dir);
    if (!lock) co_return std::unexpected(std::move(lock.error()));

    auto work = [media_dir, ids = std::move(referenced_ids), documents = std::move(documents),
                 paths = std::move(media_item_paths)]() -> Result<std::uint32_t> {
        std::error_code ec;
        const bool exists = fs::exists(media_dir, ec);
        if (ec) return std::unexpected(cleanup_io_error(ec));
        if (!exists) return 0u;
        const KeySet keep = sweep_keep_set(ids, documents, media_dir, paths);
        auto moved = sweep_media_dir(media_dir, keep, kNominateNothing);
        if (!moved) return moved;
        auto in_workspaces = sweep_workspace_sources(media_dir, keep, kNominateNothing);
        if (!in_workspaces) return in_workspaces;
        warn_when_quarantine_is_large(media_dir);
        return *moved + *in_workspaces;
    };
    auto moved = co_await runtime::spawn_blocking(std::move(work));
    co_return moved;
}

}  // namespace tavik::commands::ai_studio_media
