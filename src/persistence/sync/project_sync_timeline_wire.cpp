#include "persistence/sync/project_sync_timeline_wire.hpp"

#include <utility>

#include "persistence/sync/project_sync_timeline_document.hpp"
#include "persistence/sync/project_sync_timeline_head.hpp"
#include "persistence/sync/project_sync_timeline_overlay.hpp"
#include "persistence/sync/project_sync_timeline_replay.hpp"
#include "persistence/sync/project_sync_timeline_schema.hpp"
#include "server/client.hpp"
#include "server/project_documents.hpp"
#include "server/server_error.hpp"
#include "utils/json/value.hpp"
#include "utils/json_patch_diff.hpp"

namespace tavik::commands::project::project_sync_timeline_wire {

namespace documents = server::project_documents;
namespace head_file = project_sync_timeline_head;
using server::ServerError;
using types::project_model::ProjectId;

namespace {

constexpr std::string_view kNewerEditor = "Timeline operation stream needs a newer editor";

WireResult<std::string> wire_hash(const nlohmann::json& document) {
    auto hash = project_sync_timeline_document::document_hash(document);
    if (!hash) return std::unexpected(hash.error().to_string());
    return std::move(*hash);
}

std::string wire_server_text(const ServerError& error) {
    return project_sync_timeline_overlay::server_message(error);
}

WireResult<std::string> timeline_route(const ProjectId& project, std::string_view tail) {
    auto route = documents::collab_project_route(project.to_string());
    if (!route) return std::unexpected(wire_server_text(route.error()));
    return *route + "/documents/timeline" + std::string(tail);
}

template <class T>
WireResult<T> wire_decoded(const nlohmann::json& value) {
    auto decoded = json::from_value<T>(value);
    if (!decoded) return std::unexpected(wire_server_text(ServerError::from_json(decoded.error())));
    return std::move(*decoded);
}

// Whether the document's "version" is this JSON integer (not a float, not a text).
bool wire_version_is(const nlohmann::json& document, long long wanted) {
    if (!document.is_object()) return false;
    const auto version = document.find("version");
    if (version == document.end() || !version->is_number_integer()) return false;
    return version->is_number_unsigned() ? version->get<std::uint64_t>() == static_cast<std::uint64_t>(wanted)
                                         : version->get<long long>() == wanted;
}

bool wire_is_unsigned(const nlohmann::json& value) {
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<long long>() >= 0);
}

nlohmann::json wire_receipt_payload(const utils::Uuid& id) {
    return nlohmann::json{{"kind", "timeline.receipt"}, {"edit_id", id.to_string()}};
}

// The whole read: the snapshot, bootstrapped to the operation protocol
// when the server still holds a version 1 document.
runtime::Task<WireResult<std::optional<Remote>>> wire_full_read(const server::TavikServerClient& client,
                                                                 const server::AccountBearer& account,
                                                                 ProjectId project) {
    std::string fetched_project = project.to_string();
    auto fetched = co_await documents::get_timeline_document_with_account(client, account, std::move(fetched_project));
    if (!fetched) co_return std::unexpected(wire_server_text(fetched.error()));
    if (!*fetched) co_return std::optional<Remote>();
    documents::ProjectDocumentSnapshot snapshot = std::move(**fetched);
    if (wire_version_is(snapshot.state, 1)) {
        const std::vector<state::TimelineEdit> none;
        auto normalized = project_sync_timeline_replay::replay(upgraded(snapshot.state), none);
        if (!normalized) co_return std::unexpected(normalized.error().to_string());
        auto hash = wire_hash(*normalized);
        if (!hash) co_return std::unexpected(std::move(hash.error()));
        auto route = timeline_route(project, "/bootstrap");
        if (!route) co_return std::unexpected(std::move(route.error()));
        std::optional<nlohmann::json> body = nlohmann::json{{"expected_revision", snapshot.revision},
                                                            {"content_hash", *hash},
                                                            {"normalized_state", std::move(*normalized)}};
        std::string path = std::move(*route);
        std::string method = "POST";
        auto answer = co_await client.team_api_with_account(account, std::move(method), std::move(path), std::move(body));
        if (!answer) co_return std::unexpected(wire_server_text(answer.error()));
        auto decoded = wire_decoded<documents::ProjectDocumentSnapshot>(*answer);
        if (!decoded) co_return std::unexpected(std::move(decoded.error()));
        snapshot = std::move(*decoded);
    }
    if (!is_version_two(snapshot.state)) {
        co_return std::unexpected(std::string("Timeline collaboration needs a newer editor"));
    }
    auto hash = wire_hash(snapshot.state);
    if (!hash) co_return std::unexpected(std::move(hash.error()));
    if (*hash != snapshot.content_hash) {
        co_return std::unexpected(std::string("Timeline bootstrap hash does not match its saved content"));
    }
    co_return std::optional<Remote>(
        Remote{std::move(snapshot.saved_at), std::move(snapshot.state), {}, snapshot.revision, std::move(*hash), false});
}

}  // namespace

bool is_version_two(const nlohmann::json& document) { return wire_version_is(document, 2); }

nlohmann::json upgraded(nlohmann::json document) {
    if (!document.is_object()) document = nlohmann::json::object();
    document["version"] = 2;
    if (!document.contains("timeline") || !document["timeline"].is_object()) {
        document["timeline"] = nlohmann::json::object();
    }
    document["timeline"]["active_sequence_id"] = nullptr;
    return document;
}

utils::Uuid commit_id(const ProjectId& project, std::uint64_t base_revision, std::string_view content_hash,
                      std::span<const state::TimelineEdit> edits) {
    std::string name = "timeline:v2:" + project.to_string() + ":" + std::to_string(base_revision) + ":" +
                       std::string(content_hash) + ":[";
    for (std::size_t i = 0; i < edits.size(); ++i) {
        if (i > 0) name += ", ";
        name += edits[i].id.to_string();
    }
    name += "]";
    return utils::Uuid::v5(kUuidNamespaceOid, name);
}

WireResult<nlohmann::json> transaction_body(const ProjectId& project, const Remote& base,
                                            std::span<const state::TimelineEdit> edits,
                                            const nlohmann::json& new_document,
                                            const std::map<std::string, std::uint64_t>& sequence_revisions,
                                            std::string_view saved_at) {
    auto content_hash = wire_hash(new_document);
    if (!content_hash) return std::unexpected(std::move(content_hash.error()));
    auto base_hash = wire_hash(base.document);
    if (!base_hash) return std::unexpected(std::move(base_hash.error()));
    auto written = state::write_timeline_edits(edits);
    if (!written) return std::unexpected(written.error().to_string());

    const utils::Uuid id = commit_id(project, base.revision, *content_hash, edits);
    const utils::Uuid transaction_id = utils::Uuid::v5(id, "transaction");
    nlohmann::json revisions = nlohmann::json::object();
    for (const auto& [sequence, clock] : sequence_revisions) revisions[sequence] = clock;
    namespace replay = project_sync_timeline_replay;
    nlohmann::json payload = {
        {"kind", "timeline.transaction"},
        {"version", 2},
        {"operation_schema", project_sync_timeline_schema::timeline_edit_schema_hash()},
        {"saved_at", std::string(saved_at)},
        {"sequence_revisions", std::move(revisions)},
        {"edits", std::move(*written)},
        {"metadata", utils::json_patch_diff::json_patch_diff(replay::metadata(base.document),
                                                             replay::metadata(new_document))},
        {"base_hash", *base_hash},
        {"content_hash", *content_hash},
        {"patch", utils::json_patch_diff::json_patch_diff(base.document, new_document)},
    };
    nlohmann::json body = {
        {"commit_id", id.to_string()},
        {"expected_revision", base.revision},
        {"content_hash", *content_hash},
        {"operations", nlohmann::json::array({nlohmann::json{{"operation_id", transaction_id.to_string()},
                                                             {"base_revision", base.revision},
                                                             {"payload", std::move(payload)}}})},
    };
    state::append_timeline_receipts(body, edits, base.revision);
    return body;
}

WireResult<Remote> replay_remote(nlohmann::json document, std::uint64_t revision, const nlohmann::json& operations) {
    Remote out{std::nullopt, std::move(document), {}, revision};
    if (!operations.is_array()) return std::unexpected(std::string("Timeline operation stream has a revision gap"));
    std::size_t at = 0;
    while (at < operations.size()) {
        const nlohmann::json& transaction = operations[at];
        if (!transaction.is_object() || !transaction.contains("revision") ||
            !wire_is_unsigned(transaction["revision"]) ||
            transaction["revision"].get<std::uint64_t>() != out.revision + 1) {
            return std::unexpected(std::string("Timeline operation stream has a revision gap"));
        }
        const std::uint64_t made = out.revision + 1;
        const auto payload_at = transaction.find("payload");
        if (payload_at == transaction.end() || !payload_at->is_object()) return std::unexpected(std::string(kNewerEditor));
        const nlohmann::json& payload = *payload_at;
        if (payload.value("kind", nlohmann::json()) != "timeline.transaction" || !is_version_two(payload) ||
            payload.value("operation_schema", nlohmann::json()) != project_sync_timeline_schema::timeline_edit_schema_hash()) {
            return std::unexpected(std::string(kNewerEditor));
        }
        auto current_hash = wire_hash(out.document);
        if (!current_hash) return std::unexpected(std::move(current_hash.error()));
        if (payload.value("base_hash", nlohmann::json()) != *current_hash) {
            return std::unexpected(std::string("Timeline operation base does not match its revision"));
        }
        auto edits = state::read_timeline_edits(payload.value("edits", nlohmann::json()));
        if (!edits) return std::unexpected(edits.error().to_string());

        std::size_t next = at + 1;
        std::size_t receipts = 0;
        bool receipts_fit = true;
        while (next < operations.size() && operations[next].is_object() && operations[next].contains("revision") &&
               operations[next]["revision"] == transaction["revision"]) {
            const nlohmann::json& receipt = operations[next];
            if (receipts >= edits->size() ||
                receipt.value("operation_id", nlohmann::json()) != (*edits)[receipts].id.to_string() ||
                receipt.value("payload", nlohmann::json()) != wire_receipt_payload((*edits)[receipts].id)) {
                receipts_fit = false;
            }
            ++receipts;
            ++next;
        }
        if (!receipts_fit || receipts != edits->size()) {
            return std::unexpected(std::string("Timeline operation receipts do not match their transaction"));
        }

        auto replayed = project_sync_timeline_replay::replay(out.document, *edits);
        if (!replayed) return std::unexpected(replayed.error().to_string());
        const auto patch = payload.find("metadata");
        if (patch == payload.end() || !patch->is_array()) {
            return std::unexpected(std::string("Timeline operation metadata is not a JSON Patch"));
        }
        nlohmann::json view;
        try {
            view = project_sync_timeline_replay::metadata(out.document).patch(*patch);
        } catch (const nlohmann::json::exception& error) {
            return std::unexpected(std::string(error.what()));
        }
        nlohmann::json bin = view.is_object() && view.contains("mediaBin") ? view["mediaBin"] : nlohmann::json();
        nlohmann::json settings;
        if (view.is_object() && view.contains("timeline") && view["timeline"].is_object() &&
            view["timeline"].contains("project_settings")) {
            settings = view["timeline"]["project_settings"];
        }
        if (!replayed->is_object()) *replayed = nlohmann::json::object();
        (*replayed)["mediaBin"] = std::move(bin);
        if (!replayed->contains("timeline") || !(*replayed)["timeline"].is_object()) {
            (*replayed)["timeline"] = nlohmann::json::object();
        }
        (*replayed)["timeline"]["project_settings"] = std::move(settings);

        auto replayed_hash = wire_hash(*replayed);
        if (!replayed_hash) return std::unexpected(std::move(replayed_hash.error()));
        if (payload.value("content_hash", nlohmann::json()) != *replayed_hash) {
            return std::unexpected(
                std::string("Timeline operation replay differs from the committed result; local work was kept"));
        }
        for (const state::TimelineEdit& edit : *edits) out.edit_ids.insert(edit.id);
        const auto saved = payload.find("saved_at");
        out.saved_at = saved != payload.end() && saved->is_string() ? std::optional<std::string>(saved->get<std::string>())
                                                                    : std::nullopt;
        out.document = std::move(*replayed);
        out.revision = made;
        at = next;
    }
    return out;
}

runtime::Task<WireResult<std::optional<Remote>>> read(const server::TavikServerClient& client,
                                                      const server::AccountBearer& account, ProjectId project,
                                                      std::optional<head_file::StoredHead> stored) {
    std::shared_ptr<const head_file::StoredHead> shared =
        stored ? std::make_shared<const head_file::StoredHead>(std::move(*stored)) : nullptr;
    co_return co_await read(client, account, project, std::move(shared));
}

namespace {

runtime::Task<WireResult<std::optional<Remote>>> wire_read_from(const server::TavikServerClient& client,
                                                                const server::AccountBearer& account,
                                                                ProjectId project,
                                                                std::shared_ptr<const head_file::StoredHead> stored,
                                                                bool share_base) {
    const nlohmann::json* base = nullptr;
    std::uint64_t stored_revision = 0;
    std::string stored_hash;
    if (stored) {
        stored_revision = stored->remote_revision;
        stored_hash = stored->content_hash;
        base = head_file::agreed_base_of(*stored);
        if (base && !is_version_two(*base)) base = nullptr;
    }
    if (!base) co_return co_await wire_full_read(client, account, project);

    auto head_route = timeline_route(project, "/head");
    if (!head_route) co_return std::unexpected(std::move(head_route.error()));
    std::string head_path = std::move(*head_route);
    std::string head_method = "GET";
    std::optional<nlohmann::json> head_body;
    auto head_answer =
        co_await client.team_api_with_account(account, std::move(head_method), std::move(head_path), std::move(head_body));
    if (!head_answer) {
        if (head_answer.error().is_status(404)) co_return std::optional<Remote>();
        co_return std::unexpected(wire_server_text(head_answer.error()));
    }
    auto head = wire_decoded<documents::ProjectDocumentHead>(*head_answer);
    if (!head) co_return std::unexpected(std::move(head.error()));
    if (stored_revision > head->revision) co_return std::unexpected(std::string("conflict"));

    nlohmann::json operations = nlohmann::json::array();
    if (stored_revision < head->revision) {
        auto route = timeline_route(project, "/operations?after_revision=" + std::to_string(stored_revision));
        if (!route) co_return std::unexpected(std::move(route.error()));
        std::string path = std::move(*route);
        std::string method = "GET";
        std::optional<nlohmann::json> no_body;
        auto answer = co_await client.team_api_with_account(account, std::move(method), std::move(path), std::move(no_body));
        if (!answer) co_return std::unexpected(wire_server_text(answer.error()));
        if (!answer->is_array()) {
            co_return std::unexpected(wire_server_text(ServerError::serialization(
                std::string("invalid type: ") + answer->type_name() + ", expected a sequence")));
        }
        operations = std::move(*answer);
    }
    nlohmann::json replay_from;
    if (!share_base || !operations.empty()) replay_from = *base;
    auto replayed = replay_remote(std::move(replay_from), stored_revision, operations);
    if (!replayed) co_return std::unexpected(std::move(replayed.error()));
    // Without operations the replayed document is the agreed base, whose
    // hash `agreed_base` just checked against the stored one.
    std::string replayed_hash = stored_hash;
    if (!operations.empty()) {
        auto hashed = wire_hash(replayed->document);
        if (!hashed) co_return std::unexpected(std::move(hashed.error()));
        replayed_hash = std::move(*hashed);
    }
    if (replayed->revision != head->revision || replayed_hash != head->content_hash) {
        co_return std::unexpected(std::string("conflict-retry"));
    }
    replayed->content_hash = std::move(replayed_hash);
    replayed->from_agreed_base = true;
    replayed->document_is_stored_base = share_base && operations.empty();
    if (head->saved_at) replayed->saved_at = head->saved_at;
    co_return std::optional<Remote>(std::move(*replayed));
}

}  // namespace

runtime::Task<WireResult<std::optional<Remote>>> read(const server::TavikServerClient& client,
                                                      const server::AccountBearer& account, ProjectId project,
                                                      std::shared_ptr<const head_file::StoredHead> stored) {
    co_return co_await wire_read_from(client, account, project, std::move(stored), false);
}

runtime::Task<WireResult<std::optional<Remote>>> read_sharing_base(
    const server::TavikServerClient& client, const server::AccountBearer& account, ProjectId project,
    std::shared_ptr<const head_file::StoredHead> stored) {
    co_return co_await wire_read_from(client, account, project, std::move(stored), true);
}

runtime::Task<WireResult<head_file::TimelineHead>> commit(const server::TavikServerClient& client,
                                                          const server::AccountBearer& account, ProjectId project,
                                                          Remote base, std::vector<state::TimelineEdit> edits,
                                                          nlohmann::json new_document, std::string saved_at) {
    auto clocks_route = timeline_route(project, "/sequence-revisions");
    if (!clocks_route) co_return std::unexpected(std::move(clocks_route.error()));
    std::string clocks_path = std::move(*clocks_route);
    std::string clocks_method = "GET";
    std::optional<nlohmann::json> clocks_body;
    auto clocks_answer = co_await client.team_api_with_account(account, std::move(clocks_method), std::move(clocks_path),
                                                               std::move(clocks_body));
    if (!clocks_answer) co_return std::unexpected(wire_server_text(clocks_answer.error()));
    auto clocks = wire_decoded<TimelineSequenceClocks>(*clocks_answer);
    if (!clocks) co_return std::unexpected(std::move(clocks.error()));
    if (clocks->revision != base.revision) co_return std::unexpected(std::string("conflict-retry"));

    std::map<std::string, std::uint64_t> revisions;
    for (const state::TimelineEdit& edit : edits) {
        for (const utils::Uuid& target : project_sync_timeline_replay::targets(edit)) {
            const std::string id = target.to_string();
            const auto clock = clocks->sequences.find(id);
            revisions[id] = clock == clocks->sequences.end() ? 0 : clock->second;
        }
    }
    auto body = transaction_body(project, base, edits, new_document, revisions, saved_at);
    if (!body) co_return std::unexpected(std::move(body.error()));
    if (!body->contains("content_hash") || !(*body)["content_hash"].is_string()) {
        co_return std::unexpected(std::string("Timeline transaction has no hash"));
    }
    const std::string content_hash = (*body)["content_hash"].get<std::string>();

    const std::string project_text = project.to_string();
    const std::string kind(documents::kind_name(documents::DocumentKind::Timeline));
    const std::optional<std::string> no_key;
    nlohmann::json first_body = *body;
    std::string first_project = project_text;
    std::string first_kind = kind;
    std::optional<std::string> first_key = no_key;
    auto sent = co_await documents::commit_sync_document_with_account(client, account, std::move(first_project),
                                                                      std::move(first_kind), std::move(first_key),
                                                                      std::move(first_body));
    if (!sent && sent.error().is_status(409) &&
        sent.error().message.find("project_document_patch_base_conflict") != std::string::npos) {
        (*body)["snapshot"] = std::move(new_document);
        nlohmann::json second_body = std::move(*body);
        std::string second_project = project_text;
        std::string second_kind = kind;
        std::optional<std::string> second_key = no_key;
        sent = co_await documents::commit_sync_document_with_account(client, account, std::move(second_project),
                                                                      std::move(second_kind), std::move(second_key),
                                                                      std::move(second_body));
    }
    if (!sent) co_return std::unexpected(wire_server_text(sent.error()));
    co_return head_file::TimelineHead{content_hash, sent->revision};
}

}  // namespace tavik::commands::project::project_sync_timeline_wire

TAVIK_JSON_INSTANTIATE(tavik::commands::project::project_sync_timeline_wire::TimelineSequenceClocks);
