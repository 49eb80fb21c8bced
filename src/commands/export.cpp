#include "commands/export.hpp"

#include <utility>

#include "export/export_offline_media.hpp"
#include "export/export_output.hpp"
#include "commands/export_persistence.hpp"
#include "export/export_queue_source.hpp"
#include "export/export_validation.hpp"
#include "export/export_worker.hpp"
#include "ipc/bind.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/log.hpp"
#include "utils/log_span.hpp"

namespace tavik::commands::export_ {

using export_types::RenderQueueItem;
namespace rs = export_types::render_status;
namespace persistence = export_persistence;
namespace source = export_queue_source;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::export";

// Saves, then announces; a failed save answers its error and sends nothing.
runtime::Task<Result<void>> save_and_emit(platform::AppHandle* app, const std::shared_ptr<state::app::AppState>& state) {
    Result<void> saved = co_await persistence::save_render_queue(app, state);
    if (!saved) co_return saved;
    co_await export_worker::emit_queue_status(app, state);
    co_return Result<void>();
}

export_types::RenderStatus status_of(const Result<void>& outcome) {
    if (outcome) return rs::Completed{};
    if (outcome.error().as<error_kind::ExportCancelled>() != nullptr) return rs::Cancelled{};
    return rs::Failed{outcome.error().to_string()};
}

std::shared_ptr<state::ProjectSessions> project_sessions(platform::AppHandle* app) {
    if (app == nullptr) return nullptr;
    return app->managed().get<state::ProjectSessions>();
}

// ---- command bodies over the calling window's session ----

runtime::Task<Result<RenderQueueItem>> add_command(platform::AppHandle* app,
                                                   std::shared_ptr<state::ProjectSession> session,
                                                   utils::Uuid sequence_id, std::string output_path,
                                                   types::export_::ExportSettings settings, bool overwrite,
                                                   std::optional<utils::Uuid> source_item_id) {
    std::shared_ptr<state::app::AppState> state = session->shared_state();
    co_return co_await add_to_render_queue(app, std::move(state), sequence_id, std::move(output_path),
                                           std::move(settings), overwrite, source_item_id);
}

runtime::Task<Result<void>> remove_command(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
                                           utils::Uuid item_id) {
    std::shared_ptr<state::app::AppState> state = session->shared_state();
    co_return co_await remove_from_render_queue(app, std::move(state), item_id);
}

runtime::Task<Result<void>> clear_command(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session) {
    std::shared_ptr<state::app::AppState> state = session->shared_state();
    co_return co_await clear_completed_renders(app, std::move(state));
}

runtime::Task<Result<export_types::RenderQueueStatus>> status_command(platform::AppHandle* app,
                                                                      std::shared_ptr<state::ProjectSession> session) {
    std::shared_ptr<state::app::AppState> state = session->shared_state();
    co_return co_await persistence::load_render_queue(app, std::move(state));
}

runtime::Task<Result<void>> cancel_command(std::shared_ptr<state::ProjectSession> session) {
    std::shared_ptr<state::app::AppState> state = session->shared_state();
    co_return co_await cancel_render(std::move(state));
}

runtime::Task<Result<void>> start_command(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
                                          std::shared_ptr<mlt::MltRuntime> runtime) {
    std::shared_ptr<state::app::AppState> state = session->shared_state();
    co_return co_await start_render_queue(app, std::move(state), std::move(runtime));
}

// The window that renders or re-queues an item: the one found by the item's
// job source.
runtime::Task<Result<source::JobWindow>> window_for(platform::AppHandle* app, utils::Uuid item_id) {
    std::shared_ptr<state::ProjectSessions> sessions = project_sessions(app);
    if (!sessions) co_return std::unexpected(source::unavailable());
    co_return co_await source::resolve(*sessions, item_id);
}

}  // namespace

runtime::Task<Result<RenderQueueItem>> add_to_render_queue(platform::AppHandle* app,
                                                           std::shared_ptr<state::app::AppState> state,
                                                           utils::Uuid sequence_id, std::string output_path,
                                                           types::export_::ExportSettings settings, bool overwrite,
                                                           std::optional<utils::Uuid> source_item_id) {
    auto loaded = co_await persistence::load_render_queue(app, state);
    if (!loaded) {
        co_return std::unexpected(std::move(loaded.error()));
    }
    std::shared_ptr<state::app::AppState> target = state;
    if (source_item_id) {
        Result<source::JobWindow> window = co_await window_for(app, *source_item_id);
        if (!window) co_return std::unexpected(std::move(window.error()));
        target = window->state;
    }
    state::LifecycleGuard lifecycle = co_await target->project.lifecycle->lock();

    auto project = co_await source::source_for_add(target, sequence_id, source_item_id);
    if (!project) co_return std::unexpected(std::move(project.error()));
    if (auto valid = settings.validate(); !valid) {
        co_return std::unexpected(error_kind::InvalidExportSettings{valid.error()});
    }
    std::string path = export_validation::sanitize_output_path(output_path, settings.video_codec, overwrite);
    if (auto checked = export_validation::validate_output_path(path); !checked) {
        co_return std::unexpected(std::move(checked.error()));
    }

    std::optional<std::string> warning;
    {
        auto held = co_await target->project.project.read();
        warning = export_offline_media::offline_media_warning(*held, sequence_id, settings.scaling.use_proxy);
    }
    RenderQueueItem item{utils::Uuid::v4(), sequence_id, std::move(path), std::move(settings), rs::Pending{},
                         overwrite, std::nullopt, std::move(warning)};
    {
        auto queue = co_await state->render.render_queue->lock();
        queue->items.push_back(item);
        if (*project) queue->item_projects.insert_or_assign(item.id, **project);
    }
    Result<void> done = co_await save_and_emit(app, state);
    if (!done) co_return std::unexpected(std::move(done.error()));
    co_return item;
}

runtime::Task<Result<void>> remove_from_render_queue(platform::AppHandle* app,
                                                     std::shared_ptr<state::app::AppState> state, utils::Uuid item_id) {
    auto loaded = co_await persistence::load_render_queue(app, state);
    if (!loaded) {
        co_return std::unexpected(std::move(loaded.error()));
    }
    {
        auto queue = co_await state->render.render_queue->lock();
        const RenderQueueItem* item = queue->find(item_id);
        if (item == nullptr) co_return std::unexpected(TavikError::internal(std::string(kItemNotFound)));
        if (export_types::is_rendering(item->status)) {
            co_return std::unexpected(TavikError::internal(std::string(kRenderingNotRemovable)));
        }
        std::erase_if(queue->items, [&](const RenderQueueItem& i) { return i.id == item_id; });
        queue->item_projects.erase(item_id);
    }
    co_return co_await save_and_emit(app, state);
}

runtime::Task<Result<void>> clear_completed_renders(platform::AppHandle* app,
                                                    std::shared_ptr<state::app::AppState> state) {
    auto loaded = co_await persistence::load_render_queue(app, state);
    if (!loaded) {
        co_return std::unexpected(std::move(loaded.error()));
    }
    {
        auto queue = co_await state->render.render_queue->lock();
        std::erase_if(queue->items, [](const RenderQueueItem& i) {
            return !export_types::is_pending(i.status) && !export_types::is_rendering(i.status);
        });
    }
    co_return co_await save_and_emit(app, state);
}

runtime::Task<Result<void>> cancel_render(std::shared_ptr<state::app::AppState> state) {
    auto queue = co_await state->render.render_queue->lock();
    if (!queue->is_running) co_return std::unexpected(TavikError::internal(std::string(kNoRenderInProgress)));
    queue->cancel_requested = true;
    if (queue->cancel_flag) queue->cancel_flag->store(true, std::memory_order_release);
    co_return Result<void>();
}

runtime::Task<void> checkpoint(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state) {
    Result<void> saved = co_await persistence::save_render_queue(app, std::move(state));
    if (!saved) log::warn(kLogTarget, "render queue checkpoint failed", {{"error", saved.error().to_string()}});
}

runtime::Task<void> record_result(std::shared_ptr<state::app::AppState> state, utils::Uuid item_id,
                                  const Result<void>& outcome) {
    auto queue = co_await state->render.render_queue->lock();
    if (RenderQueueItem* item = queue->find(item_id)) item->status = status_of(outcome);
}

runtime::Task<Result<void>> start_render_queue(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state,
                                               std::shared_ptr<mlt::MltRuntime> runtime) {
    const log::Span span(log::Level::info, std::string(kLogTarget), "start_render_queue", {});
    auto loaded = co_await persistence::load_render_queue(app, state);
    if (!loaded) {
        co_return std::unexpected(std::move(loaded.error()));
    }
    std::uint64_t total_items = 0;
    {
        auto queue = co_await state->render.render_queue->lock();
        if (queue->is_running) co_return std::unexpected(TavikError::internal(std::string(kQueueAlreadyRunning)));
        queue->is_running = true;
        queue->cancel_requested = false;
        for (const RenderQueueItem& item : queue->items) total_items += export_types::is_pending(item.status) ? 1 : 0;
    }

    for (std::uint64_t current_index = 0;; ++current_index) {
        utils::Uuid item_id;
        {
            auto queue = co_await state->render.render_queue->lock();
            if (queue->cancel_requested) break;
            auto next = std::ranges::find_if(queue->items,
                                             [](const RenderQueueItem& i) { return export_types::is_pending(i.status); });
            if (next == queue->items.end()) break;
            item_id = next->id;
            next->status = rs::Rendering{0.0F};
        }
        co_await checkpoint(app, state);

        Result<void> outcome;
        Result<source::JobWindow> window = co_await window_for(app, item_id);
        if (!window) {
            outcome = std::unexpected(std::move(window.error()));
        } else {
            export_worker::RenderItemRequest request{app,     state,         window->state, item_id,
                                                     current_index, total_items, runtime};
            outcome = co_await export_worker::run_render_item(std::move(request));
        }
        co_await record_result(state, item_id, outcome);
        co_await checkpoint(app, state);
        co_await export_worker::emit_queue_status(app, state);
    }

    {
        auto queue = co_await state->render.render_queue->lock();
        if (queue->cancel_requested) {
            for (RenderQueueItem& item : queue->items) {
                if (export_types::is_pending(item.status)) item.status = rs::Cancelled{};
            }
        }
        queue->is_running = false;
        queue->cancel_requested = false;
        queue->cancel_flag.reset();
    }
    co_await checkpoint(app, state);
    co_await export_worker::emit_queue_status(app, state);
    co_return Result<void>();
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    namespace arg = ipc::arg;
    if (auto r = ipc::bind_command(dispatcher, "add_to_render_queue", &add_command, arg::app("appHandle"),
                                   arg::session("state"), arg::json<utils::Uuid>("sequenceId"),
                                   arg::json<std::string>("outputPath"),
                                   arg::json<types::export_::ExportSettings>("settings"),
                                   arg::json<bool>("overwrite"), arg::optional<utils::Uuid>("sourceItemId"));
        !r) {
        return r;
    }
    if (auto r = ipc::bind_command(dispatcher, "remove_from_render_queue", &remove_command, arg::app("appHandle"),
                                   arg::session("state"), arg::json<utils::Uuid>("itemId"));
        !r) {
        return r;
    }
    if (auto r = ipc::bind_command(dispatcher, "clear_completed_renders", &clear_command, arg::app("appHandle"),
                                   arg::session("state"));
        !r) {
        return r;
    }
    if (auto r = ipc::bind_command(dispatcher, "get_render_queue_status", &status_command, arg::app("appHandle"),
                                   arg::session("state"));
        !r) {
        return r;
    }
    if (auto r = ipc::bind_command(dispatcher, "cancel_render", &cancel_command, arg::session("state")); !r) return r;
    return ipc::bind_command(dispatcher, "start_render_queue", &start_command, arg::app("appHandle"),
                             arg::session("state"), arg::state<mlt::MltRuntime>("mltRuntime"));
}

}  // namespace tavik::commands::export_
