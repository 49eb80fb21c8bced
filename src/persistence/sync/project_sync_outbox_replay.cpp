#include "persistence/sync/project_sync_outbox_replay.hpp"

#include "persistence/sync/project_sync_conflict_merge.hpp"
#include "server/client.hpp"
#include "server/project_documents.hpp"
#include "server/project_sync_expired_bearer.hpp"
#include "server/project_sync_guards.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/repository_error.hpp"

namespace tavik::commands::project::project_sync_outbox_replay {

namespace {

namespace repo = state::local_project_repository;
using types::project_model::DocumentKind;

constexpr std::string_view kConflict = "conflict";

TavikError replay_failure(const repo::RepositoryError& error) {
    return project_sync::sync_repository_error(error);
}

// What this device must not send: everything of a team project but its
// team settings (the team's own flow carries them), and canvas and timeline
// entries, which travel by other roads.
bool sent_by_this_device(const repo::PendingSyncIntent& entry, bool team) {
    if (entry.document_kind == DocumentKind::Canvas || entry.document_kind == DocumentKind::Timeline) return false;
    if (!team) return true;
    return entry.document_kind == DocumentKind::ProjectSettings && repo::is_team_settings_intent(entry.payload);
}

std::optional<std::string> logical_key_of(const repo::PendingSyncIntent& entry) {
    if (entry.document_kind == DocumentKind::CanvasWorkspace) return entry.logical_key;
    return std::nullopt;
}

}  // namespace

runtime::Task<Result<OutboxReplayOutcome>> replay_project_sync_outbox(const project_sync_queue::Repository& repository,
                                                                      const server::TavikServerClient& client,
                                                                      const server::AccountBearer& bearer,
                                                                      const types::project_model::ProjectId& project_id) {
    auto ownership = project_sync::project_ownership(*repository, project_id);
    if (!ownership) co_return std::unexpected(std::move(ownership.error()));
    const bool team = ownership->team() != nullptr;
    repo::SqliteProjectSync sync(repository);
    OutboxReplayOutcome outcome;
    std::uint8_t budget = project_sync_conflict_merge::kMergeBudget;

    // A conflict left for the merge: merged, the outbox is listed again;
    // otherwise the run ends with "conflict".
    auto merge_or_stop = [&](const repo::PendingSyncIntent& entry) -> runtime::Task<bool> {
        const bool merged = co_await project_sync_conflict_merge::merged_instead_of_conflict(repository, client,
                                                                                           bearer, entry, budget);
        if (merged) {
            outcome.documents_changed = true;
        } else {
            outcome.failure = std::string(kConflict);
        }
        co_return merged;
    };

    for (;;) {
        auto listed = sync.list_project_sync_intents(project_id, kReplayPage);
        if (!listed) co_return std::unexpected(replay_failure(listed.error()));
        bool relist = listed->size() == kReplayPage;
        for (const repo::PendingSyncIntent& entry : *listed) {
            if (!sent_by_this_device(entry, team)) {
                if (auto dropped = sync.discard_sync_intent(entry.intent_id, entry.account_id); !dropped) {
                    co_return std::unexpected(replay_failure(dropped.error()));
                }
                continue;
            }
            if (entry.last_error && *entry.last_error == kConflict) {
                if (co_await merge_or_stop(entry)) {
                    relist = true;
                    break;
                }
                co_return outcome;
            }
            if (entry.server_origin != bearer.base_url) {
                outcome.failure = "server-mismatch";
                co_return outcome;
            }
            if (entry.account_id != bearer.user_id) {
                outcome.failure = "account-mismatch";
                co_return outcome;
            }
            if (auto current = co_await project_sync::require_current_account_bearer(client, bearer); !current) {
                outcome.failure = "account-mismatch";
                co_return outcome;
            }

            const std::string project_text = project_id.to_string();
            const std::string kind(types::project_model::to_text(entry.document_kind));
            const std::optional<std::string> key = logical_key_of(entry);
            const nlohmann::json payload = entry.payload;
            project_sync::CommitWithBearer commit = [&](const server::AccountBearer& used)
                -> runtime::Task<std::expected<server::project_documents::ProjectDocumentCommitResult,
                                               server::ServerError>> {
                co_return co_await server::project_documents::commit_sync_document_with_account(
                    client, used, project_text, kind, key, payload);
            };
            auto sent = co_await project_sync::commit_with_stable_account(client, bearer, std::move(commit));

            if (auto* committed = std::get_if<project_sync::commit_outcome::Committed>(&sent)) {
                auto acknowledged = sync.acknowledge_sync_intent(
                    entry.intent_id, entry.account_id,
                    types::project_model::RevisionNumber{committed->result.revision});
                if (!acknowledged) co_return std::unexpected(replay_failure(acknowledged.error()));
                continue;
            }
            if (std::holds_alternative<project_sync::commit_outcome::AccountChanged>(sent)) {
                outcome.failure = "account-mismatch";
                co_return outcome;
            }
            const std::string code = project_sync::sync_error_message(std::get<server::ServerError>(sent));
            auto marked = repo::update_intent(*repository, entry.intent_id, entry.account_id, "failed", code, true);
            if (!marked) co_return std::unexpected(replay_failure(marked.error()));
            if (code == kConflict) {
                if (co_await merge_or_stop(entry)) {
                    relist = true;
                    break;
                }
                co_return outcome;
            }
            outcome.failure = code;
            co_return outcome;
        }
        if (!relist) co_return outcome;
    }
}

}  // namespace tavik::commands::project::project_sync_outbox_replay
