#include "commands/agent_chat_media_lifecycle.hpp"

#include <algorithm>
#include <memory>
#include <optional>

#include "agent/agent_chat_media.hpp"
#include "app/app_protocol.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "persistence/active_root.hpp"
#include "persistence/dirs.hpp"
#include "runtime/runtime.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::agent_chat_media_lifecycle {

namespace fs = std::filesystem;

namespace {

bool inside_deletion_root(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

bool session_folder_name(const std::string& id) {
    return !id.empty() && std::ranges::all_of(id, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

}  // namespace

std::size_t delete_files_inside(const std::vector<std::string>& paths, const std::vector<fs::path>& roots) {
    std::size_t removed = 0;
    for (const std::string& text : paths) {
        std::error_code ec;
        const fs::path canonical = fs::canonical(fs::path(text), ec);
        if (ec || !fs::is_regular_file(fs::symlink_status(canonical, ec))) continue;
        const bool confined = std::ranges::any_of(
            roots, [&](const fs::path& root) { return inside_deletion_root(canonical, root); });
        if (!confined) continue;
        if (fs::remove(canonical, ec)) ++removed;
    }
    return removed;
}

std::vector<fs::path> deletion_roots(const std::optional<fs::path>& project_root,
                                     const std::optional<fs::path>& synced) {
    std::vector<fs::path> roots;
    std::error_code ec;
    if (project_root) {
        const fs::path project = fs::canonical(*project_root, ec);
        fs::path media = ec ? fs::path() : fs::canonical(project::agent_chat_media_root(*project_root), ec);
        // A `.tavik` (or one of its folders) linked elsewhere would make its
        // target deletable; such a folder is no chat media of this project.
        if (!ec && inside_deletion_root(media, project)) roots.push_back(std::move(media));
    }
    if (synced) {
        fs::path canonical = fs::canonical(*synced, ec);
        if (!ec) roots.push_back(std::move(canonical));
    }
    return roots;
}

void delete_session_cache(const fs::path& synced, const std::string& session_id) {
    if (!session_folder_name(session_id)) return;
    std::error_code ignored;
    fs::remove_all(synced / session_id, ignored);
}

namespace {

using LifecycleSession = std::shared_ptr<state::ProjectSession>;

runtime::Task<bool> chat_media_readable(LifecycleSession session, std::string path) {
    auto access = co_await app_protocol::StreamMediaAccess::from_state(session->state());
    auto widened = std::move(access).with_synced_chat_media(agent_chat_media::synced_chat_media_root());
    co_return widened.authorize(fs::path(path)).has_value();
}

runtime::Task<Result<void>> delete_agent_chat_media(LifecycleSession session, std::string session_id,
                                                    std::vector<std::string> paths) {
    const std::optional<std::string> root = co_await project::media_actions::active_project_root(session->state());
    std::optional<fs::path> project_root;
    if (root) project_root = fs::path(*root);
    const std::optional<fs::path> synced = agent_chat_media::synced_chat_media_root();
    auto work = [project_root, synced, session_id = std::move(session_id), paths = std::move(paths)] {
        (void)delete_files_inside(paths, deletion_roots(project_root, synced));
        if (synced) delete_session_cache(*synced, session_id);
    };
    co_await runtime::spawn_blocking(std::move(work));
    co_return Result<void>{};
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "chat_media_readable", &chat_media_readable, ipc::arg::session("state"),
                           json<std::string>("path")));
    each(ipc::bind_command(dispatcher, "delete_agent_chat_media", &delete_agent_chat_media,
                           ipc::arg::session("state"), json<std::string>("sessionId"),
                           json<std::vector<std::string>>("paths")));
    return each.result();
}

}  // namespace tavik::commands::agent_chat_media_lifecycle
