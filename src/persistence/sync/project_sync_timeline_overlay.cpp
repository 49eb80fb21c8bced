#include "persistence/sync/project_sync_timeline_overlay.hpp"

#include <chrono>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "persistence/convert/convert_legacy_state.hpp"
#include "persistence/folder_dirs_reconcile.hpp"
#include "persistence/media/media_actions.hpp"
#include "persistence/media/media_bin_index_rebind.hpp"
#include "persistence/save/save_current.hpp"
#include "persistence/sync/project_sync_catalog.hpp"
#include "persistence/sync/project_sync_timeline_document.hpp"
#include "persistence/sync/project_sync_timeline_head.hpp"
#include "persistence/sync/project_sync_timeline_unsent.hpp"
#include "persistence/workspace/workspace_root.hpp"
#include "platform/app_handle.hpp"
#include "server/server_error.hpp"
#include "state/app/app_state.hpp"
#include "state/local_project_catalog.hpp"
#include "state/local_project_repository/history.hpp"
#include "state/project_sessions.hpp"
#include "state/timeline_action.hpp"
#include "types/project.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project::project_sync_timeline_overlay {

namespace repo = state::local_project_repository;
namespace document = project_sync_timeline_document;
namespace head_file = project_sync_timeline_head;
namespace unsent = project_sync_timeline_unsent;
using types::project_model::ProjectId;

namespace {

constexpr std::string_view kOverlayLogTarget = "tavik_app_lib::commands::project::project_sync_timeline";
constexpr std::string_view kTimelineAppliedEvent = "project-sync://timeline-applied";
constexpr std::string_view kSequenceUpdatedEvent = "sequence-updated";
constexpr std::string_view kRemoteInstallReason = "timeline-remote-install";

json::UtcDateTime overlay_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

runtime::Task<std::optional<json::UtcDateTime>> overlay_last_edit(state::app::AppState& state) {
    auto last = co_await state.project.dirty->last_edit();
    if (!last) co_return std::optional<json::UtcDateTime>();
    co_return std::optional<json::UtcDateTime>(std::chrono::time_point_cast<std::chrono::nanoseconds>(*last));
}

}  // namespace

std::optional<ProjectWideSync> project_wide_overlay(const ProjectId& project) {
    return project_sync::find_project_wide_overlay(project);
}

std::optional<std::string> note_timeline_outcome(const ProjectId& project, const TimelineOutcome& outcome) {
    std::optional<std::string> error;
    bool view_only = false;
    bool timeline_unsent = true;
    bool counted = true;
    if (outcome) {
        if (!*outcome) {
            timeline_unsent = false;
            counted = false;
        }
    } else if (outcome.error() == "view-only") {
        view_only = true;
    } else {
        error = outcome.error();
    }
    std::uint32_t count = 0;
    if (counted) {
        if (auto path = unsent::unsent_path(project)) {
            if (auto record = unsent::read_unsent(*path)) count = record->count;
        }
    }
    update_overlay(project, [&](ProjectWideSync& record) {
        record.timeline_unsent = timeline_unsent;
        record.unsent_edits = count;
        record.view_only = view_only;
        record.timeline_error = error;
    });
    return error;
}

runtime::Task<void> note_unsent_timeline(state::app::AppState& state, SyncBinding binding) {
    if (!binding.account_id || !binding.server_origin) co_return;
    auto local = co_await read_saved_local(state, binding.project);
    if (!local || !*local) co_return;
    const LocalTimeline& timeline = **local;
    std::optional<std::pair<std::string, std::uint64_t>> head;
    if (auto path = head_file::head_path(binding.project)) {
        head = head_file::load_head_for(*path, *binding.server_origin, *binding.account_id);
    }
    std::optional<std::string> base;
    if (head) base = head->first;
    std::uint32_t count = 1;
    if (auto path = unsent::unsent_path(binding.project)) {
        std::filesystem::path counted_at = *path;
        std::string last = timeline.content_hash;
        std::optional<std::string> counted_base = base;
        count = co_await unsent::count_unsent_edit(std::move(counted_at), std::move(last), std::move(counted_base));
    }
    if (timeline.empty || (head && head->first == timeline.content_hash)) co_return;
    update_overlay(binding.project, [count](ProjectWideSync& record) {
        record.unsent_edits = count;
        record.timeline_unsent = true;
    });
}

runtime::Task<Local<LocalTimeline>> local_timeline(ProjectId project, nlohmann::json timeline_document,
                                                   std::optional<json::UtcDateTime> last_edit) {
    auto hash = document::document_hash(timeline_document);
    if (!hash) co_return std::unexpected(hash.error().to_string());
    const json::UtcDateTime fallback = last_edit ? *last_edit : overlay_now();
    const std::string content_hash = *hash;
    std::optional<std::filesystem::path> stamp_at = unsent::edit_stamp_path(project);
    std::string stamped = content_hash;
    const json::UtcDateTime saved_at = co_await unsent::edit_time(std::move(stamp_at), std::move(stamped), fallback);
    const bool empty = document::is_empty_document(timeline_document);
    co_return LocalTimeline{content_hash, std::move(timeline_document), saved_at, empty};
}

runtime::Task<Local<std::optional<LocalTimeline>>> read_saved_local(state::app::AppState& state, ProjectId project) {
    const std::optional<json::UtcDateTime> last_edit = co_await overlay_last_edit(state);
    {
        auto open = co_await state.project.project_id.read();
        if (!*open || **open != project) co_return std::optional<LocalTimeline>();
    }
    types::ProjectState copy;
    {
        auto history = co_await state.project.undo.lock();
        auto current = co_await state.project.project.read();
        if (history->group_open()) co_return std::optional<LocalTimeline>();
        {
            auto journal = state.project.timeline_journal();
            if (journal->has_live_edits()) co_return std::optional<LocalTimeline>();
            journal->bind(*current);
            if (!journal->empty()) co_return std::optional<LocalTimeline>();
        }
        copy = *current;
    }
    auto portable = document::portable_timeline_document(copy);
    if (!portable) co_return std::unexpected(portable.error().to_string());
    auto local = co_await local_timeline(project, std::move(*portable), last_edit);
    if (!local) co_return std::unexpected(std::move(local.error()));
    co_return std::optional<LocalTimeline>(std::move(*local));
}

runtime::Task<Local<std::optional<LocalTimeline>>> apply_remote(platform::AppHandle& app, state::app::AppState& state,
                                                                ProjectId project, nlohmann::json agreed,
                                                                std::string expected_hash,
                                                                head_file::StoredHead progress) {
    std::optional<nlohmann::json> sequence_updated;
    nlohmann::json timeline_applied;
    std::vector<utils::Uuid> sequence_ids;
    {
        auto lifecycle = co_await state.project.lifecycle->lock();
        {
            auto open = co_await state.project.project_id.read();
            if (!*open || **open != project) co_return std::optional<LocalTimeline>();
        }
        auto history = co_await state.project.undo.lock();
        auto current = co_await state.project.project.write();
        if (history->group_open()) co_return std::optional<LocalTimeline>();
        {
            auto journal = state.project.timeline_journal();
            if (journal->has_live_edits()) co_return std::optional<LocalTimeline>();
            journal->bind(*current);
            if (!journal->empty()) co_return std::optional<LocalTimeline>();
        }
        auto portable = document::portable_timeline_document(*current);
        if (!portable) co_return std::unexpected(portable.error().to_string());
        auto hash = document::document_hash(*portable);
        if (!hash) co_return std::unexpected(hash.error().to_string());
        if (*hash != expected_hash) co_return std::optional<LocalTimeline>();

        const auto root = workspace_root_for_project(*current);
        if (!root) co_return std::unexpected(std::string("the open project has no location"));
        types::ProjectState copy = *current;
        auto placed = document::apply_portable_timeline_document(copy, agreed, *root);
        if (!placed) co_return std::unexpected(placed.error().to_string());

        auto moves = reconcile_folder_dirs(*root, current->media_folders, copy.media_folders);
        if (!moves) co_return std::unexpected(moves.error().to_string());
        for (const auto& [from, to] : *moves) {
            media_actions::update_project_media_paths(copy, from, to);
            if (auto rebound = media_bin_index::rebind(*root, from, to); !rebound) {
                log::warn(kOverlayLogTarget, "bin index rebind for a synced bin layout failed",
                          {{"error", rebound.error().to_string()}});
            }
        }
        // The revision counters live only in memory: each sequence keeps its
        // own, a new one starts at 0.
        for (types::Sequence& sequence : copy.sequences) {
            std::uint64_t kept = 0;
            for (const types::Sequence& was : current->sequences) {
                if (was.id == sequence.id) kept = was.version;
            }
            sequence.version = kept;
        }

        auto persistence = timeline_persistence(copy);
        if (!persistence) co_return std::unexpected(persistence.error().to_string());
        auto assets = assets_persistence(copy);
        if (!assets) co_return std::unexpected(assets.error().to_string());
        auto progress_text = head_file::write_stored_head(progress);
        if (!progress_text) co_return std::unexpected(progress_text.error().to_string());
        project_sync_catalog::TimelineCheckpoint checkpoint;
        checkpoint.progress_head = nlohmann::json::parse(*progress_text);
        const auto catalog = state::LocalProjectCatalog::for_app(app);
        std::string reason(kRemoteInstallReason);
        auto persisted = co_await project_sync_catalog::persist_timeline_transaction_with_progress(
            catalog, copy, std::move(reason), project, std::move(*persistence),
            std::move(*assets), std::move(checkpoint));
        if (!persisted) co_return std::unexpected(persisted.error().to_string());

        copy.is_dirty = true;
        *current = std::move(copy);
        if (current->active_sequence_id) {
            for (const types::Sequence& sequence : current->sequences) {
                if (sequence.id != *current->active_sequence_id) continue;
                if (auto written = json::to_value(sequence)) {
                    sequence_updated = nlohmann::json{{"sequence", std::move(*written)},
                                                      {"sequenceRevision", sequence.version}};
                }
            }
        }
        auto items = json::to_value(current->media_items);
        auto folders = json::to_value(current->media_folders);
        timeline_applied = nlohmann::json{{"projectId", project.to_string()},
                                          {"mediaItems", items ? std::move(*items) : nlohmann::json::array()},
                                          {"mediaFolders", folders ? std::move(*folders) : nlohmann::json::array()}};
        for (const types::Sequence& sequence : current->sequences) sequence_ids.push_back(sequence.id);
    }
    state.bump_sequence_version();
    for (const utils::Uuid& id : sequence_ids) co_await state.project.dirty->mark_sequence(id);
    co_await state.project.dirty->mark_media_index();
    co_await state.project.dirty->mark_project_header();
    if (sequence_updated) app.emit_all(kSequenceUpdatedEvent, *sequence_updated);
    app.emit_all(kTimelineAppliedEvent, timeline_applied);

    auto session = state::session_of(app.managed(), state);
    if (session) {
        std::shared_ptr<state::app::AppState> window = session->shared_state();
        auto saved = co_await save_current(app, std::move(window), /*remote_applied=*/true);
        if (!saved) {
            log::warn(kOverlayLogTarget, "received Timeline is durable; source materialization will retry",
                      {{"error", saved.error().to_string()}});
        }
    } else {
        log::warn(kOverlayLogTarget, "received Timeline is durable; source materialization will retry",
                  {{"error", "the window is not open"}});
    }
    const std::optional<json::UtcDateTime> last_edit = co_await overlay_last_edit(state);
    auto local = co_await local_timeline(project, std::move(agreed), last_edit);
    if (!local) co_return std::unexpected(std::move(local.error()));
    co_return std::optional<LocalTimeline>(std::move(*local));
}

Local<std::string> timeline_document_id(const state::LocalProjectCatalog& catalog, const ProjectId& project) {
    auto repository = catalog.repository();
    if (!repository) return std::unexpected(std::string("local project catalog is unavailable"));
    auto found = repo::load_project_document_by_key(**repository, project, types::project_model::DocumentKind::Timeline, "");
    if (!found) return std::unexpected(found.error().to_string());
    if (*found) return (*found)->document_id.to_string();
    return utils::Uuid::v4().to_string();
}

std::string server_message(const server::ServerError& error) {
    using Kind = server::ServerError::Kind;
    if (error.is(Kind::Network)) return "offline";
    constexpr std::string_view kForbiddenMarker = "project_access_forbidden";
    if ((error.is(Kind::Forbidden) || error.is_status(403)) && error.message.find(kForbiddenMarker) != std::string::npos) {
        return "view-only";
    }
    if (error.is_status(409)) return "conflict-retry";
    return error.to_string();
}

}  // namespace tavik::commands::project::project_sync_timeline_overlay
