#include "export/export_worker.hpp"

#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "export/export_output.hpp"
#include "export/export_validation.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::export_worker {

namespace fs = std::filesystem;
using export_types::RenderQueueItem;

namespace {

runtime::Task<void> clear_cancel_flag(const std::shared_ptr<state::app::AppState>& state) {
    auto queue = co_await state->render.render_queue->lock();
    queue->cancel_flag.reset();
}

// The render target of a frame folder: the frames are numbered inside it
// under the output's own name.
fs::path frame_pattern(const fs::path& partial, const fs::path& output) {
    return partial / (export_validation::path_text(output.filename()) + ".%04d.exr");
}

}  // namespace

// ---- events --------------------------------------------------------------------

runtime::Task<void> emit_queue_status(platform::AppHandle* app, std::shared_ptr<state::app::AppState> state) {
    auto queue = co_await state->render.render_queue->lock();
    if (app == nullptr) co_return;
    json::Result<nlohmann::json> payload = json::to_value(queue->status());
    if (payload) app->emit_all(export_types::kRenderQueueStatusEvent, *payload);
}

ProgressSink render_progress_sink(platform::AppHandle* app, utils::Uuid item_id, std::uint64_t current_index,
                                  std::uint64_t total_items) {
    return [app, item_id, current_index, total_items](const ProgressUpdate& update) {
        if (app == nullptr) return;
        std::optional<export_types::GraphicsPrepProgress> graphics;
        if (update.graphics) graphics = {update.graphics->finished, update.graphics->total, update.graphics->fraction};
        const export_types::RenderProgressEvent event{item_id,
                                                      update.progress,
                                                      current_index,
                                                      total_items,
                                                      update.current_command,
                                                      update.total_commands,
                                                      graphics};
        if (auto payload = json::to_value(event)) app->emit_all(export_types::kRenderProgressEvent, *payload);
    };
}

// ---- what plan preparation reads of the queue ---------------------------------------

runtime::Task<std::optional<QueuedExport>> read_queued_export(std::shared_ptr<state::app::AppState> state,
                                                              utils::Uuid item_id) {
    auto queue = co_await state->render.render_queue->lock();
    const RenderQueueItem* item = queue->find(item_id);
    if (item == nullptr) co_return std::nullopt;
    co_return QueuedExport{item->output_path, item->overwrite, item->settings, item->sequence_id};
}

runtime::Task<void> record_output_path(std::shared_ptr<state::app::AppState> state, utils::Uuid item_id,
                                       std::string path) {
    auto queue = co_await state->render.render_queue->lock();
    if (RenderQueueItem* item = queue->find(item_id)) item->output_path = std::move(path);
}

runtime::Task<bool> cancel_requested(std::shared_ptr<state::app::AppState> state) {
    auto queue = co_await state->render.render_queue->lock();
    co_return queue->cancel_requested;
}

// ---- the outcome -----------------------------------------------------------------

runtime::Task<std::vector<fs::path>> known_render_paths(std::shared_ptr<state::app::AppState> state,
                                                        utils::Uuid item_id) {
    std::vector<fs::path> paths;
    {
        auto queue = co_await state->render.render_queue->lock();
        if (const RenderQueueItem* item = queue->find(item_id)) {
            if (auto partial = export_output::partial_output_path(item->output_path, item->id)) {
                paths.push_back(std::move(*partial));
            }
            paths.emplace_back(item->output_path);
            if (item->settings.color.lut_path) paths.emplace_back(*item->settings.color.lut_path);
        }
    }
    auto project = co_await state->project.project.read();
    for (const auto& media : project->media_items) {
        paths.emplace_back(media.file_path);
        if (media.proxy_path) paths.emplace_back(*media.proxy_path);
    }
    co_return paths;
}

// ---- the pipeline ------------------------------------------------------------------

// Steps from the plan to the side files; the caller installed `flag`.
static runtime::Task<Result<void>> render_steps(const RenderItemRequest& request,
                                               const std::shared_ptr<std::atomic<bool>>& flag) {
    const std::shared_ptr<state::app::AppState>& state = request.state;
    std::shared_ptr<ExportEngine> engine =
        request.app != nullptr ? request.app->managed().get<ExportEngine>() : nullptr;
    if (!engine) {
        co_await clear_cancel_flag(state);
        co_return std::unexpected(TavikError::internal(std::string(kNoEngine)));
    }
    PrepareRequest prepare_request{request.app,
                                   request.render_state,
                                   request.runtime,
                                   request.item_id,
                                   request.current_index,
                                   request.total_items,
                                   flag,
                                   render_progress_sink(request.app, request.item_id, request.current_index,
                                                        request.total_items)};
    Result<PreparedExport> prepared = co_await engine->prepare(std::move(prepare_request));
    if (!prepared) {
        co_await clear_cancel_flag(state);
        co_return std::unexpected(std::move(prepared.error()));
    }

    Result<fs::path> partial = export_output::partial_output_path(prepared->output_path, request.item_id);
    if (!partial) co_return std::unexpected(std::move(partial.error()));
    export_output::remove_partial_output(*partial);

    fs::path target = *partial;
    if (prepared->image_sequence) {
        std::error_code ec;
        fs::create_directories(*partial, ec);
        if (ec) co_return std::unexpected(TavikError::io(os_error_text(ec.value())));
        target = frame_pattern(*partial, prepared->output_path);
    }
    co_await emit_queue_status(request.app, state);

    RenderTarget render_target{target, flag,
                               render_progress_sink(request.app, request.item_id, request.current_index,
                                                    request.total_items)};
    auto render = prepared->render;
    auto work = [render, render_target]() { return render(render_target); };
    JoinedRender joined;
    std::optional<types::export_::ExportLoudnessReport> loudness;
    try {
        RenderItemOutcome rendered = co_await runtime::spawn_blocking(std::move(work));
        joined = std::move(rendered.outcome);
        loudness = std::move(rendered.loudness);
    } catch (const std::exception& e) {
        joined = std::unexpected(TavikError::internal(std::string("MLT render task panicked: ") + e.what()));
    }

    bool requested = false;
    {
        auto queue = co_await state->render.render_queue->lock();
        requested = queue->cancel_requested;
    }
    co_await clear_cancel_flag(state);

    if (Result<void> finished = finish_render(joined, requested, *flag, *partial); !finished) co_return finished;
    if (Result<void> committed =
            export_output::commit_partial_output(*partial, prepared->output_path, prepared->overwrite);
        !committed) {
        export_output::remove_partial_output(*partial);
        co_return committed;
    }
    if (loudness) {
        auto queue = co_await state->render.render_queue->lock();
        if (RenderQueueItem* item = queue->find(request.item_id)) item->loudness = std::move(loudness);
    }
    co_return export_output::write_side_outputs(prepared->side_outputs, prepared->output_path.native(),
                                                prepared->caption_language, prepared->overwrite);
}

runtime::Task<Result<void>> run_render_item(RenderItemRequest request) {
    co_await emit_queue_status(request.app, request.state);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        auto queue = co_await request.state->render.render_queue->lock();
        if (queue->cancel_requested) flag->store(true, std::memory_order_release);
        queue->cancel_flag = flag;
    }
    Result<void> outcome = co_await render_steps(request, flag);
    if (outcome || outcome.error().as<error_kind::ExportCancelled>() != nullptr) co_return outcome;
    std::vector<fs::path> paths = co_await known_render_paths(request.render_state, request.item_id);
    co_return std::unexpected(redact_render_error(outcome.error(), paths));
}

}  // namespace tavik::commands::export_worker
