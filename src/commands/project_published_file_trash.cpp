#include "commands/project_published_file_trash.hpp"

#include <array>

#include "commands/published_file_authority.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "persistence/workspace/project_workspaces_repository.hpp"
#include "server/project_published_files.hpp"
#include "server/project_published_files_account.hpp"
#include "state/project_sessions.hpp"
#include "utils/json/value.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::project_published_file_trash::PublishedFileIdRequest);

namespace tavik::commands::project_published_file_trash {

namespace pf = published_files;
namespace pfs = server::published_files;
using pf::Checked;
using pf::PublishedFileSnapshot;
using ClientRef = std::shared_ptr<server::TavikServerClient>;

namespace {

constexpr std::array kTrashReadyOnly{pf::PublishedFileStatus::ready};

// What each of these commands fixes before its one call.
struct TrashCall {
    std::string identity_id;
    pf::ProjectId project_id;
    pf::PublishedFileAuthority authority;
};

runtime::Task<Checked<TrashCall>> begin_trash_call(platform::AppHandle& app, pf::Session session,
                                                   const server::TavikServerClient& client,
                                                   std::string expected_project_id,
                                                   std::optional<std::string> published_file_id) {
    auto identity = pf::current_identity_id();
    if (!identity) co_return std::unexpected(std::move(identity.error()));
    if (published_file_id) {
        if (auto ok = pf::validate_safe_id(*published_file_id, "Published File ID"); !ok) {
            co_return std::unexpected(ok.error());
        }
    }
    auto project_id = co_await pf::require_active_project(std::move(expected_project_id), session);
    if (!project_id) co_return std::unexpected(std::move(project_id.error()));
    auto repository = project_workspaces_repository::project_repository(app);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    auto authority = co_await pf::resolve_published_file_authority(app, *project_id, *repository, session, client);
    if (!authority) co_return std::unexpected(std::move(authority.error()));
    co_return TrashCall{std::move(*identity), *project_id, std::move(*authority)};
}

runtime::Task<Checked<std::string>> send_trash_call(const TrashCall& call, pf::Session session,
                                                       const server::TavikServerClient& client, std::string method,
                                                       std::optional<std::string> published_file_id,
                                                       std::string suffix) {
    std::optional<std::string_view> file;
    if (published_file_id) file = *published_file_id;
    auto path = pfs::route(call.authority.server_project_id, file, suffix);
    if (!path) co_return std::unexpected(path.error().to_string());
    std::string target = std::move(*path);
    std::optional<std::string> no_body;
    auto answer = co_await pfs::call_text(client, std::move(method), std::move(target), std::move(no_body));
    if (!answer) co_return std::unexpected(answer.error().to_string());
    if (auto same = pf::require_same_identity(call.identity_id); !same) co_return std::unexpected(same.error());
    auto same_project = co_await pf::require_same_active_project(call.project_id, session);
    if (!same_project) co_return std::unexpected(std::move(same_project.error()));
    co_return std::move(*answer);
}

runtime::Task<Checked<PublishedFileSnapshot>> lifecycle_snapshot(platform::AppHandle& app, pf::Session session,
                                                                 ClientRef client, PublishedFileIdRequest request,
                                                                 std::string label, bool restore) {
    // Named locals only in awaited calls: GCC 12 destroys temporaries built
    // inside a co_await expression twice.
    std::string expected = request.expected_project_id;
    std::optional<std::string> checked_id = request.published_file_id;
    auto call = co_await begin_trash_call(app, session, *client, std::move(expected), std::move(checked_id));
    if (!call) co_return std::unexpected(std::move(call.error()));
    std::string method = "POST";
    std::optional<std::string> sent_id = request.published_file_id;
    std::string suffix = restore ? "/restore" : "/trash";
    auto answer = co_await send_trash_call(*call, session, *client, std::move(method), std::move(sent_id),
                                           std::move(suffix));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    auto record = pf::parse_snapshot(*answer, label);
    if (!record) co_return record;
    if (auto ok = pf::validate_snapshot_for_authority(*record, call->authority.server_project_id,
                                                      call->authority.owner_team_id, request.published_file_id,
                                                      kTrashReadyOnly);
        !ok) {
        co_return std::unexpected(std::move(ok.error()));
    }
    record->project_id = request.expected_project_id;
    co_return record;
}

runtime::Task<Checked<PublishedFileSnapshot>> project_published_file_trash(platform::AppHandle* app,
                                                                           pf::Session session, ClientRef client,
                                                                           PublishedFileIdRequest request) {
    std::string label = "trash";
    co_return co_await lifecycle_snapshot(*app, std::move(session), std::move(client), std::move(request),
                                          std::move(label), false);
}

runtime::Task<Checked<PublishedFileSnapshot>> project_published_file_restore(platform::AppHandle* app,
                                                                             pf::Session session, ClientRef client,
                                                                             PublishedFileIdRequest request) {
    std::string label = "restore";
    co_return co_await lifecycle_snapshot(*app, std::move(session), std::move(client), std::move(request),
                                          std::move(label), true);
}

// A purge cannot be undone, so unlike trash and restore it is carried by a
// captured account that must be the one the project syncs with: a delete
// never reaches another account's server, and the project is never enrolled
// under an account it does not sync with just to be refused afterwards.
runtime::Task<Checked<>> project_published_file_purge(platform::AppHandle* app, pf::Session session,
                                                      ClientRef client, PublishedFileIdRequest request) {
    auto identity = pf::current_identity_id();
    if (!identity) co_return std::unexpected(std::move(identity.error()));
    if (auto ok = pf::validate_safe_id(request.published_file_id, "Published File ID"); !ok) {
        co_return std::unexpected(ok.error());
    }
    std::string identity_id = *identity;
    std::optional<std::string> no_server;
    std::optional<std::string> no_owner;
    auto account = co_await pf::capture_publication_account(*client, std::move(identity_id), std::move(no_server),
                                                            std::move(no_owner));
    if (!account) co_return std::unexpected(std::move(account.error()));
    std::string expected = request.expected_project_id;
    auto project_id = co_await pf::require_active_project(std::move(expected), session);
    if (!project_id) co_return std::unexpected(std::move(project_id.error()));
    auto repository = project_workspaces_repository::project_repository(*app);
    if (!repository) co_return std::unexpected(std::move(repository.error()));
    auto current = co_await pf::require_current_publication_account(*client, *account, *repository, *project_id);
    if (!current) co_return std::unexpected(std::move(current.error()));
    std::optional<server::AccountBearer> carrier = *account;
    auto authority = co_await pf::resolve_published_file_authority_inner(*app, *project_id, *repository, session,
                                                                         *client, std::move(carrier));
    if (!authority) co_return std::unexpected(std::move(authority.error()));
    if (auto same = pf::require_same_identity(*identity); !same) co_return std::unexpected(same.error());
    auto before_delete = co_await pf::require_current_publication_account(*client, *account, *repository, *project_id);
    if (!before_delete) co_return std::unexpected(std::move(before_delete.error()));
    server::AccountBearer delete_account = *account;
    std::string method = "DELETE";
    std::string server_project = authority->server_project_id;
    std::optional<std::string> file_id = request.published_file_id;
    std::string suffix;
    std::optional<std::string> no_body;
    auto answer = co_await pfs::call_with_account(*client, std::move(delete_account), std::move(method),
                                                  std::move(server_project), std::move(file_id), std::move(suffix),
                                                  std::move(no_body));
    if (!answer) co_return std::unexpected(answer.error().to_string());
    if (auto same = pf::require_same_identity(*identity); !same) co_return std::unexpected(same.error());
    auto same_project = co_await pf::require_same_active_project(*project_id, session);
    if (!same_project) co_return std::unexpected(std::move(same_project.error()));
    co_return Checked<>{};
}

runtime::Task<Checked<std::vector<PublishedFileSnapshot>>> project_published_files_trash_list(
    platform::AppHandle* app, pf::Session session, ClientRef client, std::string expected_project_id) {
    std::string expected = expected_project_id;
    std::optional<std::string> no_id;
    auto call = co_await begin_trash_call(*app, session, *client, std::move(expected), std::move(no_id));
    if (!call) co_return std::unexpected(std::move(call.error()));
    std::string method = "GET";
    std::optional<std::string> no_file;
    std::string suffix = "/trash";
    auto answer = co_await send_trash_call(*call, session, *client, std::move(method), std::move(no_file),
                                           std::move(suffix));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    auto records = json::from_text<std::vector<PublishedFileSnapshot>>(*answer);
    if (!records) co_return std::unexpected("invalid Published Files response: " + records.error().to_string());
    for (auto& record : *records) {
        if (auto ok = pf::validate_snapshot_for_authority(record, call->authority.server_project_id,
                                                          call->authority.owner_team_id, std::nullopt,
                                                          kTrashReadyOnly);
            !ok) {
            co_return std::unexpected(std::move(ok.error()));
        }
        record.project_id = expected_project_id;
    }
    co_return std::move(*records);
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    const auto app = ipc::arg::app("app");
    const auto session = ipc::arg::session("state");
    const auto client = ipc::arg::state<server::TavikServerClient>("client");
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "project_published_file_trash", &project_published_file_trash, app, session,
                           client, json<PublishedFileIdRequest>("request")));
    each(ipc::bind_command(dispatcher, "project_published_file_restore", &project_published_file_restore, app,
                           session, client, json<PublishedFileIdRequest>("request")));
    each(ipc::bind_command(dispatcher, "project_published_file_purge", &project_published_file_purge, app, session,
                           client, json<PublishedFileIdRequest>("request")));
    each(ipc::bind_command(dispatcher, "project_published_files_trash_list", &project_published_files_trash_list, app,
                           session, client, json<std::string>("expectedProjectId")));
    return each.result();
}

}  // namespace tavik::commands::project_published_file_trash
