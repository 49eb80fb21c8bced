#include "state/local_project_repository/document.hpp"

#include <set>

#include "state/local_project_repository/catalog_helpers.hpp"
#include "state/local_project_repository/commit_projection.hpp"
#include "state/local_project_repository/commit_validation.hpp"
#include "state/local_project_repository/current_state.hpp"
#include "state/local_project_repository/document_committed_states.hpp"
#include "state/local_project_repository/document_helpers.hpp"
#include "state/local_project_repository/mod.hpp"
#include "state/local_project_repository/revision_storage.hpp"
#include "utils/hash.hpp"
#include "utils/json/value.hpp"

namespace tavik::state::local_project_repository {

using sqlite::Connection;
using types::project_model::DocumentId;
using types::project_model::DocumentKind;
using types::project_model::OperationEnvelope;
using types::project_model::RevisionNumber;

namespace {

template <class T = void>
using Result = RepositoryResult<T>;

std::int64_t stored(RevisionNumber n) { return static_cast<std::int64_t>(n.value); }

template <class T>
Result<nlohmann::json> value_of(const T& v) {
    auto tree = json::to_value(v);
    if (!tree) return std::unexpected(repository_error::InvalidOperation{tree.error().to_string()});
    return std::move(*tree);
}

// Which check the two entry points make first when a request both reuses an
// operation id and expects a stale head.
enum class CheckOrder { OperationsFirst, HeadFirst };

Result<> check_operation_ids(const Connection& c, const CommitDocumentRequest& request) {
    for (const auto& op : request.operations) {
        auto n = c.query_int64("SELECT count(*) FROM operations WHERE id = ?1", op.operation_id.to_string());
        if (!n) return std::unexpected(n.error());
        if (*n > 0) {
            return std::unexpected(
                repository_error::InvalidOperation{"operation id is already committed under a different commit id"});
        }
    }
    return {};
}

Result<CommitDocumentResult> commit_body(const Connection& c, const CommitDocumentRequest& request, const std::string& hash,
                         std::optional<std::string_view> given_project, CheckOrder order, CommittedStates* memo) {
    const std::string document = request.document_id.to_string();
    {
        auto stmt = c.prepare("SELECT document_id, revision_number, request_hash FROM revisions WHERE id = ?1");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(request.commit_id.to_string()); !b) return std::unexpected(b.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (*row) {
            if (stmt->text(0) == document && stmt->text(2) == hash) {
                return CommitDocumentResult{read_number(stmt->int64(1)), false};
            }
            return std::unexpected(repository_error::CommitConflict{request.commit_id});
        }
    }
    RevisionNumber head;
    std::optional<std::string> parent;
    std::string kind_text;
    std::string logical_key;
    std::string project_id;
    {
        auto stmt = c.prepare(
            "SELECT d.head_revision_number, r.id, d.kind, d.logical_key, d.project_id FROM documents AS d "
            "LEFT JOIN revisions AS r ON r.id = d.head_revision_id WHERE d.id = ?1");
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(document); !b) return std::unexpected(b.error());
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        if (!*row) return std::unexpected(sqlite::no_rows());
        head = read_number(stmt->int64(0));
        parent = stmt->optional_text(1);
        kind_text = stmt->text(2);
        logical_key = stmt->text(3);
        project_id = stmt->text(4);
    }
    auto kind = parse_document_kind(kind_text);
    if (!kind) return std::unexpected(kind.error());
    if (auto r = validate_keyed_snapshot(*kind, logical_key, request.snapshot); !r) return std::unexpected(r.error());

    const auto head_check = [&]() -> Result<> {
        if (request.expected_revision != head) {
            return std::unexpected(repository_error::RevisionConflict{request.expected_revision, head});
        }
        return {};
    };
    if (order == CheckOrder::OperationsFirst) {
        if (auto r = check_operation_ids(c, request); !r) return std::unexpected(r.error());
        if (auto r = head_check(); !r) return std::unexpected(r.error());
    } else {
        if (auto r = head_check(); !r) return std::unexpected(r.error());
        if (auto r = check_operation_ids(c, request); !r) return std::unexpected(r.error());
    }

    const std::string now = sqlite::now_text();
    std::optional<nlohmann::json> previous;
    if (memo != nullptr) {
        auto taken = memo->take(c, request.document_id, head);
        if (!taken) return std::unexpected(taken.error());
        previous = std::move(*taken);
    }
    const RevisionNumber next{head.value + 1};
    auto storage = revision_storage(c, request.document_id, head, next, request.snapshot,
                                    previous ? &*previous : nullptr);
    if (!storage) return std::unexpected(storage.error());

    if (auto r = c.execute(
            "INSERT INTO revisions(id, document_id, revision_number, parent_revision_id, snapshot_json, snapshot_kind, "
            "state_patch_json, content_hash, request_hash, committed_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
            request.commit_id.to_string(), document, stored(next), parent,
            storage->full ? std::string_view(storage->state_text) : std::string_view("null"),
            storage->full ? "full" : "operation", storage->patch_text, request.content_hash, hash, now);
        !r) {
        return std::unexpected(r.error());
    }
    for (std::size_t i = 0; i < request.operations.size(); ++i) {
        const OperationEnvelope& op = request.operations[i];
        if (auto r = validate_undo_target(c, request.document_id, op); !r) return std::unexpected(r.error());
        auto payload = compact_json(op.payload);
        if (!payload) return std::unexpected(payload.error());
        std::optional<std::string> group;
        if (op.group_id) group = op.group_id->to_string();
        std::optional<std::string> undo;
        if (op.undo_of) undo = op.undo_of->to_string();
        if (auto r = c.execute(
                "INSERT INTO operations(id, document_id, revision_id, operation_index, base_revision_number, group_id, "
                "actor_id, actor_kind, device_id, undo_of, payload_json, client_created_at, committed_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
                op.operation_id.to_string(), document, request.commit_id.to_string(), static_cast<std::int64_t>(i),
                stored(op.base_revision), group, op.actor.id, std::string(types::project_model::to_text(op.actor.kind)),
                op.actor.device_id, undo, *payload, time_text(op.client_created_at), now);
            !r) {
            return std::unexpected(r.error());
        }
    }
    if (auto r = c.execute("UPDATE documents SET head_revision_number = ?1, head_revision_id = ?2 WHERE id = ?3",
                           stored(next), request.commit_id.to_string(), document);
        !r) {
        return std::unexpected(r.error());
    }
    if (auto r = current_state::write_current_state_json(c, request.document_id, next, storage->state_text,
                                                         request.content_hash, now);
        !r) {
        return std::unexpected(r.error());
    }
    const std::string_view owner = given_project ? *given_project : std::string_view(project_id);
    if (auto r = apply_atomic_projections(c, request, owner, now); !r) return std::unexpected(r.error());
    return CommitDocumentResult{next, true};
}

}  // namespace

Result<std::string> compact_json(const nlohmann::json& value) {
    auto text = json::to_canonical_json(value);
    if (!text) return std::unexpected(repository_error::InvalidOperation{text.error().to_string()});
    return std::move(*text);
}

Result<std::string> state_content_hash(const nlohmann::json& state) {
    auto text = compact_json(state);
    if (!text) return std::unexpected(text.error());
    return utils::blake3_hex(*text);
}

Result<> validate_request(const CommitDocumentRequest& request) {
    if (auto r = validate_commit_operations(request.document_id, request.expected_revision, request.operations); !r) {
        return r;
    }
    if (request.path_bindings) {
        std::set<std::string_view> keys;
        for (const auto& b : *request.path_bindings) {
            if (b.key.empty() || b.locator.empty() || b.kind.empty() || !keys.insert(b.key).second) {
                return std::unexpected(
                    repository_error::InvalidOperation{"path bindings must have unique non-empty keys and values"});
            }
        }
    }
    if (request.assets) {
        std::set<utils::Uuid> ids;
        for (const auto& a : request.assets->assets) {
            bool bad = !ids.insert(a.asset_id).second;
            for (const auto& l : a.locations) bad = bad || l.locator.empty() || l.kind.empty() || l.availability.empty();
            if (bad) {
                return std::unexpected(
                    repository_error::InvalidOperation{"assets must have unique ids and non-empty locations"});
            }
        }
    }
    return {};
}

Result<nlohmann::json> canonical_request(const CommitDocumentRequest& request) {
    nlohmann::json out = nlohmann::json::object();
    if (request.assets) {
        auto assets = value_of(request.assets->assets);
        if (!assets) return std::unexpected(assets.error());
        out["assets"] = {{"assets", std::move(*assets)},
                         {"mode", request.assets->mode == AssetProjectionMode::Merge ? "merge" : "replace"}};
    } else {
        out["assets"] = nullptr;
    }
    out["commit_id"] = request.commit_id.to_string();
    out["content_hash"] = request.content_hash;
    out["document_id"] = request.document_id.to_string();
    out["expected_revision"] = request.expected_revision.value;
    auto operations = value_of(request.operations);
    if (!operations) return std::unexpected(operations.error());
    out["operations"] = std::move(*operations);
    if (request.path_bindings) {
        nlohmann::json bindings = nlohmann::json::array();
        for (const auto& b : *request.path_bindings) {
            bindings.push_back({{"key", b.key}, {"kind", b.kind}, {"locator", b.locator}});
        }
        out["path_bindings"] = std::move(bindings);
    } else {
        out["path_bindings"] = nullptr;
    }
    if (request.project_metadata) {
        auto modified = value_of(request.project_metadata->modified_at);
        if (!modified) return std::unexpected(modified.error());
        out["project_metadata"] = {{"display_name", request.project_metadata->display_name},
                                   {"modified_at", std::move(*modified)}};
    } else {
        out["project_metadata"] = nullptr;
    }
    out["snapshot"] = request.snapshot;
    return out;
}

Result<std::string> request_hash(const CommitDocumentRequest& request) {
    auto canonical = canonical_request(request);
    if (!canonical) return std::unexpected(canonical.error());
    return state_content_hash(*canonical);
}

Result<> validate_keyed_snapshot(DocumentKind kind, std::string_view logical_key, const nlohmann::json& state) {
    if (auto r = validate_logical_key(kind, logical_key); !r) return r;
    if (kind != DocumentKind::CanvasWorkspace) return {};
    const auto it = state.is_object() ? state.find("workspaceId") : state.end();
    if (!state.is_object() || it == state.end() || !it->is_string() ||
        it->get_ref<const std::string&>() != logical_key) {
        return std::unexpected(
            repository_error::InvalidOperation{"a Canvas Workspace snapshot must match its durable workspace id"});
    }
    return {};
}

Result<> validate_undo_target(const Connection& c, const DocumentId& document, const OperationEnvelope& operation) {
    if (!operation.undo_of) return {};
    sqlite::Result<> failure;
    auto lookup = [&](const utils::Uuid& id) -> std::optional<DocumentId> {
        auto stmt = c.prepare("SELECT document_id FROM operations WHERE id = ?1");
        if (!stmt) {
            failure = std::unexpected(stmt.error());
            return std::nullopt;
        }
        if (auto b = stmt->bind_all(id.to_string()); !b) {
            failure = std::unexpected(b.error());
            return std::nullopt;
        }
        auto row = stmt->step();
        if (!row) {
            failure = std::unexpected(row.error());
            return std::nullopt;
        }
        if (!*row) return std::nullopt;
        auto parsed = DocumentId::parse(stmt->text(0));
        if (!parsed) return std::nullopt;
        return *parsed;
    };
    auto verdict = local_project_repository::validate_undo_target(document, operation, lookup);
    if (!failure) return failure;
    return verdict;
}

Result<CommitDocumentResult> commit_document_in_transaction(const Connection& c, const CommitDocumentRequest& request,
                                                            std::string_view project_id) {
    if (auto r = validate_request(request); !r) return std::unexpected(r.error());
    auto hash = request_hash(request);
    if (!hash) return std::unexpected(hash.error());
    return commit_body(c, request, *hash, project_id, CheckOrder::HeadFirst, nullptr);
}

Result<CommitDocumentResult> commit_document(SqliteProjectRepository& repository,
                                             const CommitDocumentRequest& request) {
    if (auto r = validate_request(request); !r) return std::unexpected(r.error());
    auto hash = request_hash(request);
    if (!hash) return std::unexpected(hash.error());
    return repository.with_connection([&](const Connection& c) -> Result<CommitDocumentResult> {
        auto& memo = repository.committed_states();
        auto transaction = sqlite::Transaction::begin(c, "BEGIN IMMEDIATE");
        if (!transaction) return std::unexpected(transaction.error());
        auto body = commit_body(c, request, *hash, std::nullopt, CheckOrder::OperationsFirst, &memo);
        const bool write = body && body->created;
        if (write) {
            if (auto done = transaction->commit(); !done) return std::unexpected(done.error());
            // Kept even inside an outer transaction that later rolls back:
            // the memo checks the stored revision and hash before use.
            memo.keep(request.document_id, body->revision_number, request.content_hash, request.snapshot);
            return body;
        }
        // A failure or a replay leaves nothing behind.
        transaction->rollback();
        return body;
    });
}

}  // namespace tavik::state::local_project_repository
