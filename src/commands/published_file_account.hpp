#pragma once
// What every published-file operation fixes before its first request and
// checks again after each wait: the project open in the calling window (and
// its folder), the signed-in identity, and the account and server that carry
// the calls, which must be the ones the project's Project Sync is bound to.
// Each failure is one English sentence for the page.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "commands/published_file_sync.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::local_project_repository {
class SqliteProjectRepository;
}

namespace tavik::commands::published_files {

using Session = std::shared_ptr<state::ProjectSession>;
using Repository = std::shared_ptr<state::local_project_repository::SqliteProjectRepository>;
using types::project_model::ProjectId;

struct ProjectContext {
    ProjectId project_id;
    std::filesystem::path root;
};

runtime::Task<Checked<ProjectId>> require_active_project(std::string expected_project_id, Session session);
runtime::Task<Checked<>> require_same_active_project(ProjectId project_id, Session session);
runtime::Task<Checked<ProjectContext>> require_active_project_context(std::string expected_project_id,
                                                                      Session session);
runtime::Task<Checked<>> require_same_active_context(ProjectContext context, Session session);

// The trimmed `user_id` of the cached signed-in identity, read afresh.
Checked<std::string> current_identity_id();
Checked<> require_same_identity(std::string_view identity_id);

Checked<> validate_expected_publication_account(const std::optional<std::string>& expected_server_url,
                                                const std::optional<std::string>& expected_owner_user_id,
                                                const server::AccountBearer& account);
runtime::Task<Checked<server::AccountBearer>> capture_publication_account(
    const server::TavikServerClient& client, std::string identity_id, std::optional<std::string> expected_server_url,
    std::optional<std::string> expected_owner_user_id);
// The captured bearer is still the signed-in one, and the project syncs with
// that account on that server.
runtime::Task<Checked<>> require_current_publication_account(const server::TavikServerClient& client,
                                                             server::AccountBearer account, Repository repository,
                                                             ProjectId project_id);

}  // namespace tavik::commands::published_files
