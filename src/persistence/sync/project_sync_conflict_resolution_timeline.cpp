#include "persistence/sync/project_sync_conflict_resolution_timeline.hpp"

#include <optional>

#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/sync/project_sync_font_files.hpp"
#include "persistence/sync/project_sync_media.hpp"
#include "persistence/sync/project_sync_timeline_changes.hpp"
#include "persistence/sync/project_sync_timeline_checkpoint.hpp"
#include "persistence/sync/project_sync_timeline_document.hpp"
#include "persistence/sync/project_sync_timeline_head.hpp"
#include "persistence/sync/project_sync_timeline_overlay.hpp"
#include "persistence/sync/project_sync_timeline_pending.hpp"
#include "persistence/sync/project_sync_timeline_wire.hpp"
#include "server/client.hpp"
#include "server/project_sync.hpp"
#include "server/project_sync_guards.hpp"
#include "state/app/app_state.hpp"
#include "state/auto_save.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/project_sync.hpp"
#include "state/project_sessions.hpp"

namespace tavik::commands::project::project_sync_conflict {

namespace {

namespace repo = state::local_project_repository;
namespace head_file = project_sync_timeline_head;
namespace overlay = project_sync_timeline_overlay;
namespace wire = project_sync_timeline_wire;
using project_sync::ProjectSyncStatusPayload;
using types::project_model::ProjectId;

TavikError timeline_refusal(std::string text) { return TavikError::edit_rejected(std::move(text)); }

nlohmann::json timeline_member_of(const nlohmann::json& document) {
    if (!document.is_object()) return nullptr;
    const auto found = document.find("timeline");
    return found == document.end() ? nlohmann::json() : *found;
}

bool records_unsaved_edit(const state::DirtyFiles::Marks& marks) {
    return !marks.sequences.empty() || marks.media_index || marks.project_header || marks.meta;
}

// What the decision works from, read under the lifecycle lock.
struct SavedTimeline {
    overlay::LocalTimeline local;
    project_sync_timeline_pending::Saved saved;
    std::shared_ptr<const head_file::StoredHead> stored;
};

runtime::Task<Result<SavedTimeline>> read_saved_timeline(platform::AppHandle& app, state::app::AppState& state,
                                                         const ProjectId& project_id,
                                                         const server::AccountBearer& bearer,
                                                         const std::filesystem::path& head_at) {
    auto lifecycle = co_await state.project.lifecycle->lock();
    const ProjectId reading = project_id;
    auto local = co_await overlay::read_saved_local(state, reading);
    if (!local) co_return std::unexpected(timeline_refusal(std::move(local.error())));
    if (!*local) co_return std::unexpected(timeline_refusal("Finish the current edit before resolving Timeline synchronization"));
    const state::LocalProjectCatalog catalog = state::LocalProjectCatalog::for_app(app);
    auto recovered = head_file::recover_progress(catalog, project_id, bearer, head_file::load_stored_shared(head_at, bearer));
    if (!recovered) co_return std::unexpected(timeline_refusal(std::move(recovered.error())));
    const std::uint64_t after = *recovered ? (*recovered)->local_revision : 0;
    auto saved = project_sync_timeline_pending::saved_intents(catalog, project_id, after);
    if (!saved) co_return std::unexpected(timeline_refusal(std::move(saved.error())));
    co_return SavedTimeline{std::move(**local), std::move(*saved), std::move(*recovered)};
}

// The head both sides agree on after the decision, and the document it holds.
struct AgreedTimeline {
    head_file::TimelineHead head;
    nlohmann::json document;
};

runtime::Task<Result<AgreedTimeline>> push_local_timeline(platform::AppHandle& app,
                                                          const server::TavikServerClient& client,
                                                          const server::AccountBearer& bearer,
                                                          const ProjectId& project_id, const SavedTimeline& reads,
                                                          wire::Remote remote) {
    auto server_hash = project_sync_timeline_document::document_hash(remote.document);
    if (!server_hash) co_return std::unexpected(timeline_refusal(server_hash.error().to_string()));
    if (*server_hash == reads.local.content_hash) {
        co_return AgreedTimeline{head_file::TimelineHead{*server_hash, remote.revision}, reads.local.document};
    }
    nlohmann::json fonts_of = reads.local.document;
    std::string fonts_project = project_id.to_string();
    co_await project_sync_font_files::upload_before_timeline(&app, client, std::move(fonts_of),
                                                             std::move(fonts_project));
    auto changes = project_sync_timeline_changes::sequence_changes(timeline_member_of(remote.document),
                                                                   timeline_member_of(reads.local.document), false);
    if (!changes) co_return std::unexpected(timeline_refusal(changes.error().to_string()));
    nlohmann::json document = reads.local.document;
    std::string saved_at = project_sync_catalog::saved_at_text(reads.local.saved_at);
    auto committed = co_await wire::commit(client, bearer, project_id, std::move(remote), std::move(*changes),
                                           std::move(document), std::move(saved_at));
    if (!committed) co_return std::unexpected(timeline_refusal(std::move(committed.error())));
    co_return AgreedTimeline{*committed, reads.local.document};
}

runtime::Task<Result<AgreedTimeline>> install_remote_timeline(platform::AppHandle& app, state::app::AppState& state,
                                                              const server::AccountBearer& bearer,
                                                              const ProjectId& project_id, const SavedTimeline& reads,
                                                              const wire::Remote& remote) {
    auto server_hash = project_sync_timeline_document::document_hash(remote.document);
    if (!server_hash) co_return std::unexpected(timeline_refusal(server_hash.error().to_string()));
    const head_file::TimelineHead head{*server_hash, remote.revision};
    head_file::StoredHead progress =
        head_file::live_progress(bearer, head, remote.document, reads.saved.revision, std::nullopt);
    nlohmann::json document = remote.document;
    std::string expected_hash = reads.local.content_hash;
    auto installed = co_await overlay::apply_remote(app, state, project_id, std::move(document),
                                                    std::move(expected_hash), std::move(progress));
    if (!installed) co_return std::unexpected(timeline_refusal(std::move(installed.error())));
    if (!*installed) {
        co_return std::unexpected(timeline_refusal("The project changed while resolving; retry after your edit finishes"));
    }
    co_return AgreedTimeline{head, remote.document};
}

}  // namespace

runtime::Task<Result<void>> checkpoint_before_decision(platform::AppHandle& app, state::app::AppState& state) {
    {
        auto lifecycle = co_await state.project.lifecycle->lock();
        std::optional<ProjectId> project_id;
        {
            auto id = co_await state.project.project_id.read();
            project_id = *id;
        }
        if (!project_id) co_return Result<void>{};
        const state::LocalProjectCatalog catalog = state::LocalProjectCatalog::for_app(app);
        auto repository = catalog.repository();
        if (!repository) co_return Result<void>{};
        auto sync_state = repo::SqliteProjectSync(*repository).project_sync_state(*project_id);
        if (!sync_state) {
            if (sync_state.error().as<repo::repository_error::TeamRequiresSync>()) co_return Result<void>{};
            co_return std::unexpected(project_sync::sync_repository_error(sync_state.error()));
        }
        if (sync_state->mode.synced() == nullptr) co_return Result<void>{};
        auto marks = co_await state.project.dirty->marks();
        if (records_unsaved_edit(marks)) co_return Result<void>{};
        if (state.project.timeline_journal()->has_live_edits()) co_return Result<void>{};
        auto recorded = co_await project_sync_timeline_checkpoint::record_synced_checkpoint(app, state, catalog,
                                                                                            *project_id);
        if (!recorded) co_return recorded;
    }
    project_sync::spawn_project_sync_flush(app, state);
    co_return Result<void>{};
}

runtime::Task<Result<ProjectSyncStatusPayload>> resolve_timeline_conflict(
    platform::AppHandle& app, std::shared_ptr<state::ProjectSession> session, const server::TavikServerClient& client,
    server::AccountBearer bearer, ProjectId project_id, bool team, bool keep_local) {
    if (team && keep_local) co_return std::unexpected(timeline_refusal("A Team Project keeps the server's Timeline"));
    state::app::AppState& state = session->state();

    auto checked = co_await checkpoint_before_decision(app, state);
    if (!checked) co_return std::unexpected(timeline_refusal(checked.error().to_string()));
    const std::optional<std::filesystem::path> head_at = head_file::head_path(project_id);
    if (!head_at) co_return std::unexpected(timeline_refusal("No place to remember Timeline synchronization"));
    auto reads = co_await read_saved_timeline(app, state, project_id, bearer, *head_at);
    if (!reads) co_return std::unexpected(std::move(reads.error()));

    std::shared_ptr<const head_file::StoredHead> stored = reads->stored;
    auto remote = co_await wire::read(client, bearer, project_id, std::move(stored));
    if (!remote) co_return std::unexpected(timeline_refusal(std::move(remote.error())));
    if (!*remote) co_return std::unexpected(timeline_refusal("The server Timeline is missing"));

    Result<AgreedTimeline> agreed = std::unexpected(timeline_refusal("The server Timeline is missing"));
    if (keep_local) {
        agreed = co_await push_local_timeline(app, client, bearer, project_id, *reads, std::move(**remote));
    } else {
        agreed = co_await install_remote_timeline(app, state, bearer, project_id, *reads, **remote);
    }
    if (!agreed) co_return std::unexpected(std::move(agreed.error()));
    std::filesystem::path at = *head_at;
    server::AccountBearer owner = bearer;
    head_file::TimelineHead head = agreed->head;
    nlohmann::json document = std::move(agreed->document);
    std::optional<nlohmann::json> no_local_base;
    auto recorded = co_await head_file::store_live_progress_at(std::move(at), std::move(owner), std::move(head),
                                                               std::move(document), reads->saved.revision,
                                                               std::move(no_local_base));
    if (!recorded) co_return std::unexpected(timeline_refusal(recorded.error().to_string()));

    overlay::update_overlay(project_id, [](project_sync::ProjectWideSync& entry) {
        entry.timeline_error.reset();
        entry.timeline_unsent = false;
    });
    project_sync_media::spawn_media_transfer(&app, session, project_id.uuid());
    std::optional<std::string> no_failure;
    auto status = co_await project_sync::sync_status_for_project(app, project_id, std::move(no_failure));
    if (!status) co_return std::unexpected(std::move(status.error()));
    co_return project_sync::emit_status(app, std::move(*status));
}

}  // namespace tavik::commands::project::project_sync_conflict
