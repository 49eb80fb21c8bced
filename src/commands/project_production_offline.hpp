#pragma once
// The bridge between the production commands and the edits that wait on
// this device (project_production_pending): whether a project keeps a
// device board at all, the last board shown with the waiting edits over it,
// keeping a new edit, the product server as the replay sees it, the sort of
// every failed production call (`refusal`), and the flush's sending pass.
//
// The flush's side answers at most one failure code ("offline",
// "view-only", the text of a stop or of the store) and the newest board the
// server answered, never an error.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/project_production_pending.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/server_error.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::state::local_project_repository {
class SqliteProjectRepository;
}

namespace tavik::commands::project_production_offline {

namespace pending = project_production_pending;
using pending::Refusal;
using production_contract::ProductionCommitResult;
using production_contract::ProductionDocumentSnapshot;
using types::project_model::ProjectId;
using Repository = std::shared_ptr<state::local_project_repository::SqliteProjectRepository>;

// How a failed production call is taken: rebase and send again, wait on
// the device, or give up with a message.
Refusal refusal(const server::ServerError& error);
// `refusal` for a commit: no right to edit (403, forbidden) refuses the
// edit for good ("view-only") instead of keeping it waiting. A board read
// answered so still falls back to the device's board.
Refusal commit_refusal(const server::ServerError& error);

// "project-sync-team-production-{id}.json" in the credential folder; none
// while that folder is not known.
std::optional<std::filesystem::path> waiting_file(const ProjectId& project_id);

// The device's access to one project's store under the account the project
// syncs under.
struct DeviceBoard {
    std::string account_id;
    std::string server_origin;
    std::filesystem::path store_path;

    pending::AccountKey key() const { return {account_id, server_origin}; }

    // None unless the project syncs under the signed-in account and the
    // configured server, and the credential folder is known.
    static runtime::Task<std::optional<DeviceBoard>> of(Repository repository, ProjectId project_id,
                                                        const server::TavikServerClient& client);
    bool is_waiting() const;
    std::optional<ProductionDocumentSnapshot> last_shown() const;
    bool creates(std::string_view shot_id) const;
    // Offers `snapshot` as the last board (never fails: a write failure is
    // logged) and answers it with the waiting edits over it.
    ProductionDocumentSnapshot remember(const ProductionDocumentSnapshot& snapshot) const;
    // Keeps the edit and starts a background flush of `window`'s project
    // (none starts nothing); the board with the edit over it, pending.
    std::expected<ProductionCommitResult, std::string> keep(platform::AppHandle* app, state::app::AppState* window,
                                                           bool review, const nlohmann::json& body) const;
    // The answer of an import the server applied (`import_body` as it was
    // posted), as the device then shows it: the import's board kept as the
    // last board and the waiting edits followed and laid over it: the
    // import went up first, and the edits show, and later go up, over it.
    // Called by the import command after the server's answer checked out.
    // A store that
    // cannot be changed is logged and the server's answer given as it came.
    ProductionCommitResult imported(const nlohmann::json& import_body, ProductionCommitResult result) const;
};

struct WaitingCounts {
    std::uint32_t waiting = 0;
    std::uint32_t failed = 0;
    friend bool operator==(const WaitingCounts&, const WaitingCounts&) = default;
};
// (0, 0) without an account, a server, a path or a readable store.
WaitingCounts waiting_edits(const std::optional<std::string>& account_id,
                            const std::optional<std::string>& server_origin, const ProjectId& project_id);

// The product server for the replay of one project, with the flush's
// captured account (one attempt, no refresh).
class Server final : public pending::ProductionServer {
public:
    Server(const server::TavikServerClient& client, server::AccountBearer account, std::string project_id);

    runtime::Task<std::expected<ProductionCommitResult, Refusal>> commit(nlohmann::json body, bool review) override;
    runtime::Task<std::expected<ProductionDocumentSnapshot, Refusal>> head() override;

private:
    const server::TavikServerClient& client_;
    server::AccountBearer account_;
    std::string project_id_;
};

struct WaitingEditsSent {
    std::optional<std::string> failure;
    std::optional<ProductionDocumentSnapshot> latest_board;
};

// Replays what waits for the bearer's account and server, in order.
runtime::Task<WaitingEditsSent> send_waiting_edits(const server::TavikServerClient& client,
                                                   const server::AccountBearer& bearer, ProjectId project_id);

namespace testing {
// Every later call answers what `answer` gives instead of sending (an empty
// function restores the ordinary pass); each call is counted.
void script_waiting_edits(std::function<std::optional<std::string>()> answer);
std::size_t waiting_edit_calls();
}  // namespace testing

}  // namespace tavik::commands::project_production_offline
