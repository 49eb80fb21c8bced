#include "persistence/sync/project_sync_timeline_pending.hpp"

#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/history.hpp"
#include "types/sequence.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project::project_sync_timeline_pending {

namespace repo = state::local_project_repository;
using types::project_model::DocumentKind;
using types::project_model::ProjectId;

namespace {

constexpr std::string_view kRemoteInstallKind = "timeline-remote-install";

// An installation voids what was logged before it only when it names a
// revision it supersedes through: a non-negative integer.
bool supersedes_earlier(const nlohmann::json& payload) {
    const auto kind = payload.find("kind");
    if (kind == payload.end() || !kind->is_string() || kind->get<std::string>() != kRemoteInstallKind) return false;
    const auto through = payload.find("supersedes_through_revision");
    if (through == payload.end()) return false;
    return through->is_number_unsigned() || (through->is_number_integer() && through->get<long long>() >= 0);
}

const nlohmann::json* pending_sequences_of(const nlohmann::json& document) {
    if (!document.is_object()) return nullptr;
    const auto timeline = document.find("timeline");
    if (timeline == document.end() || !timeline->is_object()) return nullptr;
    const auto sequences = timeline->find("sequences");
    if (sequences == timeline->end() || !sequences->is_array()) return nullptr;
    return &*sequences;
}

nlohmann::json pending_id_of(const nlohmann::json& sequence) {
    if (!sequence.is_object()) return nullptr;
    const auto id = sequence.find("id");
    return id == sequence.end() ? nlohmann::json() : *id;
}

}  // namespace

std::expected<std::vector<state::TimelineEdit>, std::string> collect_saved_edits(
    const std::vector<nlohmann::json>& payloads) {
    std::vector<state::TimelineEdit> edits;
    std::set<utils::Uuid> seen;
    for (const nlohmann::json& payload : payloads) {
        if (payload.is_null()) continue;
        if (supersedes_earlier(payload)) {
            edits.clear();
            seen.clear();
        }
        if (!payload.is_object()) continue;
        const auto logged = payload.find("edits");
        if (logged == payload.end()) continue;
        auto read = state::read_timeline_edits(*logged);
        if (!read) return std::unexpected(read.error().to_string());
        for (state::TimelineEdit& edit : *read) {
            if (!seen.insert(edit.id).second) continue;
            edits.push_back(std::move(edit));
        }
    }
    return edits;
}

std::expected<Saved, std::string> saved_intents(const state::LocalProjectCatalog& catalog, const ProjectId& project,
                                                std::uint64_t after_revision) {
    auto repository = catalog.repository();
    if (!repository) return std::unexpected(std::string("Local Timeline catalog is unavailable"));
    repo::SqliteProjectRepository& r = **repository;
    auto head = repo::load_project_document_head(r, project, DocumentKind::Timeline);
    if (!head) return std::unexpected(head.error().to_string());
    if (!*head) return std::unexpected(std::string("The saved Timeline is missing"));
    auto operations = repo::load_operations(r, (*head)->document_id, types::project_model::RevisionNumber{after_revision});
    if (!operations) return std::unexpected(operations.error().to_string());
    std::vector<nlohmann::json> payloads;
    payloads.reserve(operations->size());
    for (auto& operation : *operations) payloads.push_back(std::move(operation.payload));
    auto edits = collect_saved_edits(payloads);
    if (!edits) return std::unexpected(std::move(edits.error()));
    return Saved{std::move(*edits), (*head)->revision.value};
}

std::expected<Saved, std::string> saved_intents(platform::AppHandle& app, const ProjectId& project,
                                                std::uint64_t after_revision) {
    return saved_intents(state::LocalProjectCatalog::for_app(app), project, after_revision);
}

std::expected<std::vector<state::TimelineEdit>, std::string> initial_edits(const nlohmann::json& local,
                                                                           const nlohmann::json& remote) {
    const nlohmann::json* local_sequences = pending_sequences_of(local);
    if (local_sequences == nullptr) return std::unexpected(std::string("Local Timeline has no sequences"));
    const nlohmann::json* remote_sequences = pending_sequences_of(remote);
    if (remote_sequences == nullptr) return std::unexpected(std::string("Remote Timeline has no sequences"));
    std::vector<state::TimelineEdit> edits;
    const std::uint64_t remote_count = remote_sequences->size();
    for (std::size_t n = 0; n < local_sequences->size(); ++n) {
        const nlohmann::json& sequence = (*local_sequences)[n];
        const nlohmann::json id = pending_id_of(sequence);
        const nlohmann::json* held = nullptr;
        for (const nlohmann::json& candidate : *remote_sequences) {
            if (pending_id_of(candidate) == id) {
                held = &candidate;
                break;
            }
        }
        if (held != nullptr) {
            if (*held == sequence) continue;
            return std::unexpected(std::string("conflict"));
        }
        auto read = json::from_value<types::Sequence>(sequence);
        if (!read) return std::unexpected(read.error().to_string());
        state::TimelineEdit edit;
        edit.id = utils::Uuid::v4();
        edit.sequence_id = read->id;
        edit.action = state::timeline_action::Create{std::move(*read), remote_count + n};
        edits.push_back(std::move(edit));
    }
    return edits;
}

}  // namespace tavik::commands::project::project_sync_timeline_pending
