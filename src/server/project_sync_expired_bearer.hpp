#pragma once
// How a sync run keeps to one account while its token expires, the user
// signs in again, or another account or server takes over mid-call.
//
// A run captures one bearer and uses it for every call. A commit counts only
// under a bearer that is still the signed-in one after the answer arrived:
// an answer that came back while the sign-in moved to another account is
// not recorded, since the revision it names may belong to someone else. At
// most three commit requests go out for one payload (the first, one after a
// token refresh, one after the same user signed in again).

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/project_documents.hpp"
#include "server/server_error.hpp"

namespace tavik::commands::project::project_sync {

using server::AccountBearer;
using server::ServerError;
using server::project_documents::KeyedProjectDocumentSnapshot;
using server::project_documents::ProjectDocumentCommitResult;

// Nothing when the bearer is still the client's sign-in, else
// AuthSessionChanged.
runtime::Task<std::expected<void, ServerError>> require_current_account_bearer(
    const server::TavikServerClient& client, const AccountBearer& bearer);

// After a 401: the refreshed bearer when it is still the same account on the
// same server, none when the sign-in now belongs to another, or the error.
runtime::Task<std::expected<std::optional<AccountBearer>, ServerError>> recaptured_after_expiry(
    const server::TavikServerClient& client, const AccountBearer& expired);

namespace commit_outcome {
struct Committed {
    ProjectDocumentCommitResult result;
};
struct AccountChanged {};
}  // namespace commit_outcome
using CommitOutcome = std::variant<commit_outcome::Committed, commit_outcome::AccountChanged, ServerError>;

// Sends one commit with a given bearer.
using CommitWithBearer =
    std::function<runtime::Task<std::expected<ProjectDocumentCommitResult, ServerError>>(const AccountBearer&)>;

// Runs `commit` and answers it only under a bearer verified current after
// its answer; AccountChanged when the answer cannot be trusted to belong to
// the bearer's account.
runtime::Task<CommitOutcome> commit_with_stable_account(const server::TavikServerClient& client,
                                                        AccountBearer bearer, CommitWithBearer commit);

struct ListedWorkspaces {
    std::vector<KeyedProjectDocumentSnapshot> documents;
    AccountBearer bearer;  // the one that listed them
};

// Lists the project's AI Studio workspace documents, retrying once after an
// expired token only when the refreshed sign-in is the same one.
runtime::Task<std::expected<ListedWorkspaces, ServerError>> list_ai_workspaces(const server::TavikServerClient& client,
                                                                               AccountBearer bearer,
                                                                               std::string project_id);

}  // namespace tavik::commands::project::project_sync
