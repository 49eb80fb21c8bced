#include "persistence/sync/project_sync_catalog.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <tuple>

#include <asio/post.hpp>
#include <fmt/format.h>

#include "persistence/convert/convert_legacy.hpp"
#include "persistence/sync/project_sync_lut_files.hpp"
#include "persistence/sync/project_sync_timeline_changes.hpp"
#include "server/project_sync_guards.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/catalog_helpers.hpp"
#include "state/local_project_repository/document_seed.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/local_project_repository/workspace_adoption.hpp"
#include "state/timeline_action.hpp"
#include "types/project.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::project::project_sync_catalog {

namespace repo = state::local_project_repository;
using project_sync::sync_repository_error;
using types::project_model::Actor;
using types::project_model::ActorKind;
using types::project_model::DocumentId;
using types::project_model::DocumentKind;
using types::project_model::DocumentSnapshot;
using types::project_model::OperationEnvelope;
using types::project_model::ProjectId;
using types::project_model::RevisionId;

namespace {

// The OID namespace of RFC 4122: local settings commit ids are version-5
// names in it, so every device derives the same id for the same change.
constexpr utils::Uuid kOidNamespace{utils::Uuid::Bytes{0x6b, 0xa7, 0xb8, 0x12, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4,
                                                       0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8}};

Actor local_user() { return Actor{"local-user", ActorKind::User, "local-device"}; }

json::UtcDateTime now_utc() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

bool is_unsigned_one(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>() == 1;
    if (value.is_number_integer()) return value.get<std::int64_t>() == 1;
    return false;
}

std::string_view trim(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    return text.substr(first, last - first + 1);
}

std::vector<repo::ProjectPathBinding> sorted_bindings(std::vector<repo::ProjectPathBinding> bindings) {
    std::stable_sort(bindings.begin(), bindings.end(),
                     [](const auto& a, const auto& b) { return a.key < b.key; });
    return bindings;
}

bool bindings_changed(const std::vector<repo::ProjectPathBinding>& wanted,
                      std::vector<repo::ProjectPathBinding> stored) {
    // Published-file bindings belong to the catalogue and survive a commit.
    std::erase_if(stored, [](const auto& b) { return b.key.starts_with("published-file:"); });
    if (wanted.size() != stored.size()) return true;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        const auto& a = wanted[i];
        const auto& b = stored[i];
        if (a.key != b.key || a.locator != b.locator || a.kind != b.kind) return true;
    }
    return false;
}

using CanonicalLocation = std::tuple<std::string, std::string, std::string, std::optional<std::string>,
                                     std::optional<std::string>, std::optional<std::string>>;
using CanonicalAssets = std::map<utils::Uuid, std::pair<nlohmann::json, std::vector<CanonicalLocation>>>;

std::vector<CanonicalLocation> canonical_locations(const std::vector<repo::LegacyImportAssetLocation>& locations) {
    std::vector<CanonicalLocation> out;
    out.reserve(locations.size());
    for (const auto& l : locations) {
        out.emplace_back(l.locator, l.kind, l.availability, l.storage_root, l.relative_path, l.file_key);
    }
    std::sort(out.begin(), out.end());
    return out;
}

CanonicalAssets canonical_import_assets(const std::vector<repo::LegacyImportAsset>& assets) {
    CanonicalAssets out;
    for (const auto& a : assets) out[a.asset_id] = {a.metadata, canonical_locations(a.locations)};
    return out;
}

CanonicalAssets canonical_catalog_assets(const std::vector<repo::ProjectAssetSnapshot>& assets) {
    CanonicalAssets out;
    for (const auto& a : assets) out[a.asset_id.uuid()] = {a.metadata, canonical_locations(a.locations)};
    return out;
}

}  // namespace

nlohmann::json portable_project_settings_state(const types::ProjectState& project, const ProjectId& project_id) {
    const types::ProjectSettings& s = project.project_settings;
    types::ProjectColorSettings color = s.color;
    color.ocio_config_path.reset();
    // The colour codec writes nothing that cannot be written (no floats, no
    // paths once the OCIO file is out), so its failure cannot happen here.
    nlohmann::json color_value = json::to_value(color).value_or(nlohmann::json::object());
    if (color_value.is_object()) color_value.erase("ocio_config_path");
    nlohmann::json settings = nlohmann::json::object();
    settings["default_sequence_width"] = s.default_sequence_width;
    settings["default_sequence_height"] = s.default_sequence_height;
    settings["default_fps"] = s.default_fps;
    settings["color"] = std::move(color_value);
    nlohmann::json state = nlohmann::json::object();
    state["version"] = std::uint64_t{1};
    state["projectId"] = project_id.to_string();
    state["name"] = project.project_info.name;
    state["settings"] = std::move(settings);
    return state;
}

Result<bool> apply_portable_project_settings_state(types::ProjectState& project, const ProjectId& project_id,
                                                   const nlohmann::json& state) {
    const auto member = [&](const char* key) -> const nlohmann::json* {
        if (!state.is_object()) return nullptr;
        const auto it = state.find(key);
        return it == state.end() ? nullptr : &*it;
    };
    const nlohmann::json* version = member("version");
    const nlohmann::json* id = member("projectId");
    if (!version || !is_unsigned_one(*version) || !id || !id->is_string() ||
        id->get_ref<const std::string&>() != project_id.to_string()) {
        return std::unexpected(sync_repository_error("Synced Project settings belong to another Project"));
    }
    const nlohmann::json* name = member("name");
    if (!name || !name->is_string() || trim(name->get_ref<const std::string&>()).empty()) {
        return std::unexpected(sync_repository_error("Synced Project settings have no name"));
    }
    const nlohmann::json* settings = member("settings");
    if (!settings) return std::unexpected(sync_repository_error("Synced Project settings are missing"));
    if (!settings->is_object()) return std::unexpected(sync_repository_error("Synced Project settings are invalid"));

    types::ProjectSettings& current = project.project_settings;
    nlohmann::json received = *settings;
    received["scratch_disk_path"] =
        current.scratch_disk_path ? nlohmann::json(*current.scratch_disk_path) : nlohmann::json(nullptr);
    auto decoded = json::from_value<types::ProjectSettings>(received);
    if (!decoded) return std::unexpected(TavikError::serialization(decoded.error().to_string()));

    types::ProjectSettings next = current;
    next.default_sequence_width = decoded->default_sequence_width;
    next.default_sequence_height = decoded->default_sequence_height;
    next.default_fps = decoded->default_fps;
    next.color = decoded->color;
    next.color.ocio_config_path = current.color.ocio_config_path;

    const std::string trimmed(trim(name->get_ref<const std::string&>()));
    const bool changed = trimmed != project.project_info.name || !(next == current);
    project.project_info.name = trimmed;
    current = std::move(next);
    return changed;
}

Result<std::string> settings_content_hash(const nlohmann::json& state) { return hash_json(state); }

PreparedSettingsCommit prepare_project_settings_commit(DocumentSnapshot current, nlohmann::json state,
                                                       std::string content_hash, std::string_view kind) {
    const std::string name = fmt::format("project-settings:v1:{}:{}:{}:{}", current.document_id.to_string(),
                                         current.revision.value, content_hash, kind);
    const utils::Uuid commit_id = utils::Uuid::v5(kOidNamespace, name);
    const utils::Uuid operation_id = utils::Uuid::v5(commit_id, "project-settings.operation");

    OperationEnvelope operation;
    operation.operation_id = operation_id;
    operation.document_id = current.document_id;
    operation.base_revision = current.revision;
    operation.actor = local_user();
    operation.payload = nlohmann::json{{"kind", kind}};
    operation.client_created_at = now_utc();

    nlohmann::json body = nlohmann::json::object();
    body["commit_id"] = commit_id.to_string();
    body["expected_revision"] = current.revision.value;
    body["snapshot"] = state;
    body["content_hash"] = content_hash;
    body["operations"] = nlohmann::json::array({nlohmann::json{{"operation_id", operation_id.to_string()},
                                                               {"base_revision", current.revision.value},
                                                               {"payload", {{"kind", kind}}}}});
    body["seed"] = nlohmann::json{{"document_id", current.document_id.to_string()},
                                  {"schema_version", current.schema_version},
                                  {"initial_state", current.state},
                                  {"content_hash", current.content_hash}};

    repo::CommitDocumentRequest request;
    request.commit_id = RevisionId(commit_id);
    request.document_id = current.document_id;
    request.expected_revision = current.revision;
    request.operations.push_back(std::move(operation));
    request.snapshot = std::move(state);
    request.content_hash = std::move(content_hash);
    return {std::move(request), std::move(body)};
}

std::string saved_at_text(json::UtcDateTime at) {
    std::string text;
    json::detail::append_rfc3339(text, at);
    text.pop_back();  // the "Z": peers compare the numeric offset form
    text += "+00:00";
    return text;
}

void stamp_saved_at(PreparedSettingsCommit& commit, json::UtcDateTime at) {
    const std::string text = saved_at_text(at);
    if (!commit.request.operations.empty()) {
        nlohmann::json& payload = commit.request.operations.front().payload;
        if (!payload.is_object()) payload = nlohmann::json::object();
        payload["saved_at"] = text;
    }
    nlohmann::json& operations = commit.body["operations"];
    if (!operations.is_array() || operations.empty()) {
        operations = nlohmann::json::array({nlohmann::json::object()});
    }
    nlohmann::json& payload = operations[0]["payload"];
    if (!payload.is_object()) payload = nlohmann::json::object();
    payload["saved_at"] = text;
}

Result<utils::Uuid> prepared_intent_id(const nlohmann::json& body) {
    const auto found = body.is_object() ? body.find("commit_id") : body.end();
    if (!body.is_object() || found == body.end() || !found->is_string()) {
        return std::unexpected(sync_repository_error("Project settings commit has no stable identity"));
    }
    auto parsed = utils::Uuid::parse(found->get_ref<const std::string&>());
    if (!parsed) {
        return std::unexpected(sync_repository_error(fmt::format(
            "Project settings commit identity is invalid: invalid UUID text `{}`", found->get_ref<const std::string&>())));
    }
    return *parsed;
}

Result<void> persist_project_settings_authority(const std::shared_ptr<repo::SqliteProjectRepository>& repository,
                                                const types::ProjectState& project, const ProjectId& project_id,
                                                std::string_view kind) {
    nlohmann::json state = portable_project_settings_state(project, project_id);
    auto hash = settings_content_hash(state);
    if (!hash) return std::unexpected(std::move(hash.error()));

    auto current = repo::load_project_document_by_key(*repository, project_id, DocumentKind::ProjectSettings, "");
    if (!current) return std::unexpected(sync_repository_error(current.error()));
    if (!*current) {
        auto created = repo::create_keyed_document(*repository, project_id,
                                                   types::project_model::DocumentId::random(),
                                                   DocumentKind::ProjectSettings, "", kSettingsSchemaVersion, state,
                                                   *hash);
        if (!created) return std::unexpected(sync_repository_error(created.error()));
        return {};
    }
    if ((*current)->content_hash == *hash) return {};

    PreparedSettingsCommit prepared =
        prepare_project_settings_commit(std::move(**current), std::move(state), std::move(*hash), kind);

    auto ownership = repository->with_connection(
        [&](const repo::sqlite::Connection& c) { return repo::project_ownership(c, project_id); });
    if (!ownership) return std::unexpected(sync_repository_error(ownership.error()));
    if (*ownership && (*ownership)->team()) return {};  // team settings travel through the team queue

    repo::SqliteProjectSync sync(repository);
    auto sync_state = sync.project_sync_state(project_id);
    const bool team_without_sync = !sync_state && sync_state.error().as<repo::repository_error::TeamRequiresSync>();
    if (!sync_state && !team_without_sync) return std::unexpected(sync_repository_error(sync_state.error()));
    if (sync_state && sync_state->mode.synced() && sync_state->server_origin) {
        auto intent_id = prepared_intent_id(prepared.body);
        if (!intent_id) return std::unexpected(std::move(intent_id.error()));
        repo::SyncIntentRequest intent;
        intent.intent_id = *intent_id;
        intent.account_id = sync_state->mode.synced()->account_id;
        intent.payload = prepared.body;
        auto committed = sync.commit_document_with_sync_intent(prepared.request, std::move(intent), std::nullopt);
        if (!committed) return std::unexpected(sync_repository_error(committed.error()));
        return {};
    }
    auto committed = repo::commit_document(*repository, prepared.request);
    if (!committed) return std::unexpected(sync_repository_error(committed.error()));
    return {};
}

namespace {

// The edits of a change its caller recorded without them: what turns the
// stored head's sequences into the new document's, with LUT references as the
// project's portable keys on both sides so that peers can replay them. The
// committed snapshot stays the document as passed.
Result<nlohmann::json> derived_edits(repo::SqliteProjectRepository& repository, const DocumentId& timeline,
                                     const nlohmann::json& next, const types::ProjectState& project) {
    auto stored = repo::load_document(repository, timeline);
    if (!stored) return std::unexpected(sync_repository_error(stored.error()));
    if (!*stored) return std::unexpected(sync_repository_error("Timeline disappeared before importing source content"));
    nlohmann::json previous = std::move((*stored)->state);
    nlohmann::json following = next;
    for (nlohmann::json* document : {&previous, &following}) {
        project_sync_lut_files::luts_to_keys(*document, project_sync_lut_files::lut_files_in(*document, project));
    }
    auto changes = project_sync_timeline_changes::sequence_changes(previous, following, false);
    if (!changes) return std::unexpected(std::move(changes.error()));
    auto written = state::write_timeline_edits(*changes);
    if (!written) return std::unexpected(TavikError::serialization(written.error().to_string()));
    return std::move(*written);
}

// The settings and timeline steps of one recorded state; run inside the
// caller's transaction, so every commit here is a savepoint of it.
Result<void> persist_settings_and_timeline(const std::shared_ptr<repo::SqliteProjectRepository>& repository,
                                           const types::ProjectState& project, const std::string& reason,
                                           const ProjectId& project_id, TimelinePersistence& persistence,
                                           std::optional<std::vector<repo::LegacyImportAsset>> assets,
                                           TimelineCheckpoint checkpoint) {
    repo::SqliteProjectRepository& r = *repository;
    nlohmann::json edits = std::move(checkpoint.edits);
    if (auto settings = persist_project_settings_authority(repository, project, project_id, reason); !settings) {
        return std::unexpected(std::move(settings.error()));
    }

    auto head = repo::load_project_document_head(r, project_id, DocumentKind::Timeline);
    if (!head) return std::unexpected(sync_repository_error(head.error()));
    if (!*head) {
        return std::unexpected(sync_repository_error("registered project has no Timeline document before disk reload"));
    }

    constexpr std::string_view kRemoteInstall = "timeline-remote-install";
    constexpr std::string_view kSnapshotUpdated = "timeline-snapshot-updated";

    auto hash = repo::state_content_hash(persistence.snapshot);
    if (!hash) return std::unexpected(TavikError::serialization(hash.error().to_string()));

    std::vector<repo::ProjectPathBinding> bindings = sorted_bindings(std::move(persistence.path_bindings));
    auto stored_bindings = r.load_project_path_bindings(project_id);
    if (!stored_bindings) return std::unexpected(sync_repository_error(stored_bindings.error()));
    const bool bindings_moved = bindings_changed(bindings, std::move(*stored_bindings));

    bool assets_moved = false;
    if (assets) {
        auto stored_assets = r.load_project_assets(project_id);
        if (!stored_assets) return std::unexpected(sync_repository_error(stored_assets.error()));
        assets_moved = canonical_import_assets(*assets) != canonical_catalog_assets(*stored_assets);
    }

    // An unchanged save returns here, before the stored head is read back:
    // edits derived between two equal states would be none.
    if (*hash == (*head)->content_hash && !bindings_moved && !assets_moved && !(edits.is_array() && !edits.empty()) &&
        reason != kRemoteInstall) {
        return {};
    }
    if (reason != kRemoteInstall && reason != kSnapshotUpdated && edits.is_array() && edits.empty()) {
        auto derived = derived_edits(r, (*head)->document_id, persistence.snapshot, project);
        if (!derived) return std::unexpected(std::move(derived.error()));
        edits = std::move(*derived);
    }

    OperationEnvelope operation;
    operation.operation_id = utils::Uuid::v4();
    operation.document_id = (*head)->document_id;
    operation.base_revision = (*head)->revision;
    operation.actor = local_user();
    operation.payload = nlohmann::json::object();
    operation.payload["kind"] = reason;
    operation.payload["edits"] = std::move(edits);
    operation.payload["timeline_progress"] =
        checkpoint.progress_head ? std::move(*checkpoint.progress_head) : nlohmann::json(nullptr);
    operation.payload["supersedes_through_revision"] =
        reason == kRemoteInstall ? nlohmann::json((*head)->revision.value) : nlohmann::json(nullptr);
    operation.client_created_at = now_utc();

    repo::CommitDocumentRequest request;
    request.commit_id = RevisionId::random();
    request.document_id = (*head)->document_id;
    request.expected_revision = (*head)->revision;
    request.operations.push_back(std::move(operation));
    request.snapshot = std::move(persistence.snapshot);
    request.content_hash = std::move(*hash);
    request.path_bindings = std::move(bindings);
    if (assets_moved) request.assets = repo::AssetProjection{repo::AssetProjectionMode::Replace, std::move(*assets)};
    request.project_metadata = repo::CommitProjectMetadata{project.project_info.name, project.project_info.modified_at};

    auto committed = repo::commit_document(r, request);
    if (!committed) return std::unexpected(sync_repository_error(committed.error()));
    return {};
}

// Freeing a whole timeline document costs about as much as hashing it; an
// unchanged save, which keeps nothing of what it was handed, answers
// without waiting for that.
void release_on_blocking_pool(nlohmann::json document) {
    if (document.is_null()) return;
    asio::post(runtime::blocking_pool(), [held = std::move(document)]() mutable {
        nlohmann::json released = std::move(held);
    });
}

}  // namespace

runtime::Task<Result<void>> persist_timeline_transaction_in_catalog(
    const state::LocalProjectCatalog& catalog, const types::ProjectState& project, std::string reason,
    ProjectId project_id, TimelinePersistence persistence, std::optional<std::vector<repo::LegacyImportAsset>> assets,
    nlohmann::json edits) {
    // Named locals across the co_await: GCC 12 destroys some temporaries of
    // an awaited full-expression twice.
    TimelineCheckpoint checkpoint{std::nullopt, std::move(edits)};
    auto done = co_await persist_timeline_transaction_with_progress(catalog, project, std::move(reason),
                                                                    std::move(project_id), std::move(persistence),
                                                                    std::move(assets), std::move(checkpoint));
    co_return done;
}

runtime::Task<Result<void>> persist_timeline_transaction_with_progress(
    const state::LocalProjectCatalog& catalog, const types::ProjectState& project, std::string reason,
    ProjectId project_id, TimelinePersistence persistence, std::optional<std::vector<repo::LegacyImportAsset>> assets,
    TimelineCheckpoint checkpoint) {
    auto repository = catalog.repository();
    if (!repository) co_return std::unexpected(sync_repository_error(repository.error()));
    repo::SqliteProjectRepository& r = **repository;

    auto row = r.get_project(project_id);
    if (!row) co_return std::unexpected(sync_repository_error(row.error()));
    if (!*row) co_return Result<void>{};

    // Settings, timeline and assets are one SQLite transaction: a kill at
    // any moment leaves the catalogue at the state before or after it,
    // never new settings over an old timeline or clips without their media.
    std::optional<TavikError> failure;
    auto written = r.write([&](const repo::sqlite::Connection&) -> repo::sqlite::Result<> {
        auto done = persist_settings_and_timeline(*repository, project, reason, project_id, persistence,
                                                  std::move(assets), std::move(checkpoint));
        if (done) return {};
        failure = std::move(done.error());
        return std::unexpected(repo::RepositoryError(repo::repository_error::InvalidOperation{"save rolled back"}));
    });
    release_on_blocking_pool(std::move(persistence.snapshot));
    if (failure) co_return std::unexpected(std::move(*failure));
    if (!written) co_return std::unexpected(sync_repository_error(written.error()));
    co_return Result<void>{};
}

}  // namespace tavik::commands::project::project_sync_catalog
