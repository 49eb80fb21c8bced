#include "persistence/sync/project_sync_recipe_recovery.hpp"

#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "server/client.hpp"
#include "server/project_documents.hpp"
#include "server/project_sync_guards.hpp"
#include "state/local_project_repository/document.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project::project_sync_reconcile::recipe_recovery {

namespace {

namespace repo = state::local_project_repository;
using nlohmann::json;
using project_sync::sync_repository_error;
using types::project_model::DocumentKind;

// The server client's text for a 422 answer, then the answer's body.
constexpr std::string_view kRefusalPrefix = "unexpected status 422: ";
constexpr std::string_view kRefusalDetail = "Invalid Project Sync Workspace";
constexpr std::uint32_t kWorkspaceVersion = 4;

// The value at `pointer`, or null when a key is missing or a step is not
// an object or array: a malformed document simply does not match.
// Every pointer here names object keys only, none with "/" or "~".
const json* at(const json& value, std::string_view pointer) {
    const json* step = &value;
    while (!pointer.empty()) {
        pointer.remove_prefix(1);
        const std::string_view key = pointer.substr(0, pointer.find('/'));
        pointer.remove_prefix(key.size());
        if (!step->is_object()) return nullptr;
        const auto found = step->find(key);
        if (found == step->end()) return nullptr;
        step = &*found;
    }
    return step;
}

const json* non_empty_array(const json& value, const char* pointer) {
    const json* found = at(value, pointer);
    return found != nullptr && found->is_array() && !found->empty() ? found : nullptr;
}

bool recipe_names_file(const json* recipe) {
    if (recipe == nullptr) return false;
    const json* inputs = non_empty_array(*recipe, "/inputs");
    if (inputs == nullptr) return false;
    for (const json& input : *inputs) {
        if (input.is_object() && input.contains("filePath") && input["filePath"].is_string()) return true;
    }
    return false;
}

bool node_names_file(const json& node) {
    if (recipe_names_file(at(node, "/data/generationRecipe"))) return true;
    const json* attempts = at(node, "/data/attempts");
    if (attempts == nullptr || !attempts->is_array()) return false;
    for (const json& attempt : *attempts) {
        if (recipe_names_file(at(attempt, "/request/generationRecipe"))) return true;
        const json* outputs = non_empty_array(attempt, "/outputs");
        if (outputs == nullptr) continue;
        for (const json& output : *outputs) {
            if (recipe_names_file(at(output, "/provenance/recipe"))) return true;
        }
    }
    return false;
}

bool has_recipe_locator(const json* document) {
    if (document == nullptr) return false;
    const json* pages = non_empty_array(*document, "/pages");
    if (pages == nullptr) return false;
    for (const json& page : *pages) {
        const json* nodes = non_empty_array(page, "/graph/nodes");
        if (nodes == nullptr) continue;
        for (const json& node : *nodes) {
            if (node_names_file(node)) return true;
        }
    }
    return false;
}

bool is_text(const json* value, std::string_view expected) {
    return value != nullptr && value->is_string() && value->get_ref<const std::string&>() == expected;
}

bool is_count(const json* value) {
    return value != nullptr && (value->is_number_unsigned() || (value->is_number_integer() && value->get<std::int64_t>() >= 0));
}

bool is_version_four(const json* value) {
    return is_count(value) && value->get<std::uint64_t>() == kWorkspaceVersion;
}

bool is_workspace(const json* document, const std::string& workspace_id) {
    return document != nullptr && document->is_object() && is_version_four(at(*document, "/version")) &&
           is_text(at(*document, "/workspaceId"), workspace_id);
}

Result<std::string> content_hash(const json& value) {
    auto hash = repo::state_content_hash(value);
    if (!hash) return std::unexpected(TavikError::serialization(hash.error().to_string()));
    return std::move(*hash);
}

// The document at `document_pointer` and its hash at `hash_pointer` agree.
Result<bool> hash_matches(const json& body, const char* document_pointer, const char* hash_pointer) {
    const json* hash = at(body, hash_pointer);
    if (hash == nullptr || !hash->is_string()) return false;
    auto computed = content_hash(*at(body, document_pointer));
    if (!computed) return std::unexpected(std::move(computed.error()));
    return *computed == hash->get_ref<const std::string&>();
}

const std::string* workspace_id_of(const json& state) {
    if (!state.is_object()) return nullptr;
    const auto found = state.find("workspaceId");
    return found != state.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

}  // namespace

bool rejected_legacy_recipe(const repo::PendingSyncIntent& intent) {
    if (!intent.last_error || !intent.last_error->starts_with(kRefusalPrefix)) return false;
    auto answer = tavik::json::parse_value(std::string_view(*intent.last_error).substr(kRefusalPrefix.size()));
    if (!answer || !is_text(at(*answer, "/detail"), kRefusalDetail)) return false;
    return has_recipe_locator(at(intent.payload, "/snapshot")) ||
           has_recipe_locator(at(intent.payload, "/seed/initial_state"));
}

Result<bool> valid_queued_snapshot(const repo::PendingSyncIntent& intent,
                                   const types::project_model::DocumentSnapshot& local,
                                   const std::string& workspace_id) {
    const json& body = intent.payload;
    if (!body.is_object()) return false;
    if (!is_text(at(body, "/commit_id"), intent.commit_id.to_string())) return false;
    if (!is_count(at(body, "/expected_revision"))) return false;
    if (!is_text(at(body, "/seed/document_id"), local.document_id.to_string())) return false;
    if (!is_version_four(at(body, "/seed/schema_version"))) return false;
    if (!is_workspace(at(body, "/snapshot"), workspace_id)) return false;
    auto snapshot_hash = hash_matches(body, "/snapshot", "/content_hash");
    if (!snapshot_hash || !*snapshot_hash) return snapshot_hash;
    if (!is_workspace(at(body, "/seed/initial_state"), workspace_id)) return false;
    return hash_matches(body, "/seed/initial_state", "/seed/content_hash");
}

Result<bool> recover_legacy_recipe_queue(const Repository& repository, const server::AccountBearer& bearer,
                                         const ProjectId& project_id,
                                         const types::project_model::DocumentSnapshot& local,
                                         const server::project_documents::KeyedProjectDocumentSnapshot& record) {
    repo::SqliteProjectSync sync(repository);
    auto listed = sync.list_project_sync_intents(project_id, std::numeric_limits<std::uint32_t>::max());
    if (!listed) return std::unexpected(sync_repository_error(listed.error()));
    std::vector<repo::PendingSyncIntent> kept;
    bool refused = false;
    for (auto& intent : *listed) {
        if (intent.document_id != local.document_id) continue;
        refused = refused || rejected_legacy_recipe(intent);
        kept.push_back(std::move(intent));
    }
    if (!refused) return false;

    auto state = sync.project_sync_state(project_id);
    if (!state) return std::unexpected(sync_repository_error(state.error()));
    const auto* synced = state->mode.synced();
    if (synced == nullptr || synced->account_id != bearer.user_id || !state->server_origin ||
        *state->server_origin != bearer.base_url) {
        return false;
    }
    if (local.schema_version != kWorkspaceVersion || record.schema_version != kWorkspaceVersion) return false;
    if (record.project_id != project_id.to_string() || record.document_id != local.document_id.to_string() ||
        record.kind != "canvas-workspace") {
        return false;
    }
    const std::string* local_workspace = workspace_id_of(local.state);
    const std::string* remote_workspace = workspace_id_of(record.state);
    if (local_workspace == nullptr || remote_workspace == nullptr || *local_workspace != record.logical_key ||
        *remote_workspace != record.logical_key) {
        return false;
    }
    const std::string& workspace_id = record.logical_key;

    for (const repo::PendingSyncIntent& intent : kept) {
        if (intent.project_id != project_id || intent.document_kind != DocumentKind::CanvasWorkspace ||
            intent.logical_key != workspace_id || intent.account_id != synced->account_id ||
            intent.server_origin != *state->server_origin) {
            return false;
        }
        if (intent.last_error && !rejected_legacy_recipe(intent)) return false;
        auto valid = valid_queued_snapshot(intent, local, workspace_id);
        if (!valid) return std::unexpected(std::move(valid.error()));
        if (!*valid) return false;
    }

    auto head = sync.project_sync_head(project_id, local.document_id);
    if (!head) return std::unexpected(sync_repository_error(head.error()));
    if (!*head) return false;
    const repo::ProjectSyncHead& agreed = **head;
    if (agreed.server_origin != *state->server_origin || agreed.remote_revision_number.value != record.revision ||
        agreed.content_hash != record.content_hash || agreed.local_revision_number.value > local.revision.value) {
        return false;
    }
    auto remote_hash = content_hash(record.state);
    if (!remote_hash) return std::unexpected(std::move(remote_hash.error()));
    if (*remote_hash != record.content_hash) return false;

    auto queued = project_sync_queue::queue_current_ai_workspace(repository, bearer, project_id, local,
                                                                 agreed.remote_revision_number.value,
                                                                 "canvas-workspace.recipe-projection-upgraded");
    if (!queued) return std::unexpected(std::move(queued.error()));
    return true;
}

}  // namespace tavik::commands::project::project_sync_reconcile::recipe_recovery
