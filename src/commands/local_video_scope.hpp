#pragma once
// Which local tasks a window may see. Before a command reads, cancels or
// correlates a local task it captures a `LocalVideoScope`: the window's
// project proven to be the one the catalogue registers at that folder with
// that identity, bound to the signed-in account and server when it is
// synced, and the task owners the window may read. A capture is a value,
// taken and compared around a command's work; nothing keeps it.
//
//   auto scope = co_await capture_scope(session, app, client);             // cancel, correlate
//   auto scope = co_await capture_provisional_scope(session, app, client); // admission waits for Team authority
//
// Every failure is one English message the commands hand to the page.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_models/jobs_records.hpp"
#include "runtime/runtime.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::server {
class TavikServerClient;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::local_video_context {

template <class T>
using Scoped = std::expected<T, std::string>;
using local_models::jobs::LocalJobOwner;
using types::project_model::ProjectId;

struct LocalVideoScope {
    std::filesystem::path project_root;  // canonical
    LocalJobOwner owner;                 // the project's own authority
    std::vector<LocalJobOwner> accessible_owners;
    std::optional<std::string> team_id;  // set for a team project
    std::uint64_t account_epoch = 0;     // read when the capture began

    // Two captures around a command differ when the project, its binding,
    // the owners or the account changed in between.
    friend bool operator==(const LocalVideoScope&, const LocalVideoScope&) = default;
};

// The project's catalogue answers, read once the catalogue is open.
struct CatalogueReads {
    std::function<Scoped<std::optional<std::filesystem::path>>(const ProjectId&)> registered_location;
    // The sync record's account, when the project is synced, and its server.
    struct Binding {
        std::optional<std::string> account_id;
        std::optional<std::string> server_origin;
    };
    std::function<Scoped<Binding>(const ProjectId&)> sync_binding;
    std::function<Scoped<std::optional<std::string>>(const ProjectId&)> team_id;
};

// The signed-in session as this installation caches it.
struct SessionIdentity {
    std::string user_id;
    std::string base_url;  // the server settings' base URL, trailing "/" removed
};

// Where the checks read from, one source per step, so the same checks run
// over the application and over a test's stand-ins.
struct ScopeSources {
    std::function<std::uint64_t()> account_epoch;
    std::function<Scoped<CatalogueReads>()> open_catalogue;
    // The folder's meta.json id in canonical text; called on the blocking pool.
    std::function<std::optional<std::string>(const std::filesystem::path&)> meta_project_id;
    std::function<runtime::Task<std::optional<SessionIdentity>>()> session_identity;
    std::function<bool(const ProjectId&, std::string_view account_id, std::string_view server_origin)>
        verified_team_authority;
};

ScopeSources app_scope_sources(platform::AppHandle& app, std::shared_ptr<server::TavikServerClient> client);

// The shared checks; `project_root` must already be canonical.
runtime::Task<Scoped<LocalVideoScope>> scope_for_project_inner(std::filesystem::path project_root,
                                                               ProjectId project_id, const ScopeSources& sources,
                                                               bool require_authority);
runtime::Task<Scoped<LocalVideoScope>> scope_for_project(std::filesystem::path project_root, ProjectId project_id,
                                                         const ScopeSources& sources);

// The window's open, registered project; strict needs the session's verified
// Team authority for a team project at once.
runtime::Task<Scoped<LocalVideoScope>> capture_scope(std::shared_ptr<state::ProjectSession> session,
                                                     const ScopeSources& sources);
runtime::Task<Scoped<LocalVideoScope>> capture_provisional_scope(std::shared_ptr<state::ProjectSession> session,
                                                                 const ScopeSources& sources);

// The project a stored task names; its owner must still be one the window
// may read.
runtime::Task<Scoped<LocalVideoScope>> capture_provisional_result_scope(std::filesystem::path project_root,
                                                                        LocalJobOwner owner,
                                                                        const ScopeSources& sources);

}  // namespace tavik::commands::local_video_context
