#include "commands/timeline_clip_render.hpp"
#include "utils/json/value.hpp"

#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include "audio/audio_source.hpp"
#include "export/export_engine.hpp"
#include "media/probe_bounded.hpp"
#include "persistence/active_root.hpp"
#include "export/clip_render/account.hpp"
#include "export/clip_render/files.hpp"
#include "export/clip_render/freeze_bake.hpp"
#include "ipc/bind.hpp"
#include "effect_filters/compile_error.hpp"
#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/diagnostics/classification.hpp"
#include "mlt_engine/export/plan.hpp"
#include "mlt_engine/export/render_item.hpp"
#include "mlt_engine/warp_stabilizer.hpp"
#include "platform/app_handle.hpp"
#include "server/client.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "types/export/request.hpp"
#include "types/project.hpp"
#include "types/project_path.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::timeline_clip_render {

namespace fs = std::filesystem;
namespace ex = types::export_;
namespace mex = mlt_engine::export_;

namespace {

constexpr auto kProbeBound = std::chrono::seconds(15);

TavikError rejected(std::string text) { return TavikError::edit_rejected(std::move(text)); }
TavikError join_error(const std::string& fault) { return TavikError::internal("Clip render task failed: " + fault); }

// What the capture under the project locks keeps.
struct Captured {
    std::optional<types::project_model::ProjectId> project_id;
    ex::SequenceSnapshot snapshot;
    fs::path root;  // canonical
};

runtime::Task<Result<Captured>> capture(state::app::AppState& state, const utils::Uuid& sequence_id,
                                        const fs::path& expected_root) {
    auto lifecycle = co_await state.project.lifecycle->lock();
    auto open_guard = co_await state.project.project_open.read();
    const bool open = *open_guard;
    if (!open) co_return std::unexpected(rejected("No project is open"));
    auto id_guard = co_await state.project.project_id.read();
    Captured captured;
    captured.project_id = *id_guard;

    auto project = co_await state.project.project.read();
    const auto& recorded = project->project_info.file_path;
    const auto entry = recorded ? types::WorkspaceEntryPath::parse(std::string_view(*recorded)) : std::nullopt;
    if (!entry) co_return std::unexpected(rejected("Save this project before rendering a clip"));
    const fs::path root = entry->root_path();
    if (auto origin = validate_render_origin(root, expected_root, 0, 0); !origin) {
        co_return std::unexpected(std::move(origin.error()));
    }
    auto snapshot = ex::SequenceSnapshot::take(project->sequences, project->media_items, sequence_id, std::nullopt,
                                               std::nullopt);
    if (!snapshot) co_return std::unexpected(std::move(snapshot.error()));
    captured.snapshot = std::move(*snapshot);
    std::error_code error;
    captured.root = fs::canonical(root, error);
    if (error) co_return std::unexpected(TavikError::io(error.message()));
    co_return captured;
}

struct Planned {
    ex::SequenceSnapshot snapshot;
    ClipRenderFiles files;
    ex::ExportRequest request;
};

Result<Planned> build_clip_plan(ex::SequenceSnapshot snapshot, const fs::path& root, const utils::Uuid& clip_id,
                                std::optional<SecondsRange> range) {
    auto frozen = freeze_bake(std::move(snapshot), clip_id, range);
    if (!frozen) return std::unexpected(std::move(frozen.error()));
    auto files = ClipRenderFiles::create(root);
    if (!files) return std::unexpected(std::move(files.error()));
    ex::ExportRequest request{std::move(frozen->settings), utils::lossy_utf8(files->staging_file().native())};
    if (auto valid = request.settings.validate(); !valid) {
        return std::unexpected(TavikError(error_kind::InvalidExportSettings{std::move(valid.error())}));
    }
    return Planned{std::move(frozen->snapshot), std::move(*files), std::move(request)};
}

// The export plan, once every stabiliser analysis it needs is ready.
runtime::Task<Result<mex::MltExportPlan>> plan_with_analyses(const mex::WarpAnalysisAccess& warp,
                                                             const ex::ExportRequest& request,
                                                             const ex::SequenceSnapshot& snapshot) {
    while (true) {
        auto registry = warp.registry_snapshot();
        // Each task is named before it is awaited: GCC 12 destroys a lambda
        // temporary of a co_await expression twice.
        auto build = [request, snapshot, registry]() mutable {
            return mex::MltExportPlan::build_with_registry(std::move(request), std::move(snapshot), &registry);
        };
        auto built = co_await audio_source::join_blocking(std::move(build));
        if (!built) co_return std::unexpected(join_error(built.error()));
        if (*built) co_return std::move(**built);
        auto& failure = built->error();
        if (auto* application = std::get_if<TavikError>(&failure)) co_return std::unexpected(std::move(*application));
        const auto& compile = std::get<mlt_engine::compiler::MltCompileError>(failure);
        const auto* pending =
            std::get_if<mlt_engine::compiler::compile_error_kind::WarpStabilizerAnalysisPending>(&compile.kind());
        if (pending == nullptr) {
            co_return std::unexpected(TavikError::internal("MLT clip compile failed: " + compile.message()));
        }
        const auto analysis = pending->request;
        if (auto started = warp.request(analysis); !started) {
            co_return std::unexpected(TavikError::internal(std::move(started.error())));
        }
        const mex::NoQueue no_queue;
        std::string before = "the clip render";
        auto ready = co_await mex::wait_for_warp_analysis(warp, no_queue, analysis, std::move(before));
        if (!ready) co_return std::unexpected(std::move(ready.error()));
    }
}

}  // namespace

bool render_matches(double expected_duration, std::uint32_t width, std::uint32_t height, double fps,
                    double probed_duration, std::uint32_t probed_width, std::uint32_t probed_height,
                    double probed_fps) {
    // Written so that a NaN anywhere is a mismatch.
    const bool duration_ok =
        std::isfinite(probed_duration) && std::abs(probed_duration - expected_duration) <= 1.0 / fps + 0.001;
    const bool rate_ok = std::isfinite(probed_fps) && std::abs(probed_fps - fps) <= 0.01;
    return duration_ok && rate_ok && probed_width == width && probed_height == height;
}

runtime::Task<Result<TimelineClipRender>> render_timeline_clip(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<server::TavikServerClient> client, std::shared_ptr<mlt::MltRuntime> runtime,
    utils::Uuid sequence_id, utils::Uuid clip_id, std::string expected_project_root,
    std::optional<double> start_secs, std::optional<double> end_secs) {
    if (start_secs.has_value() != end_secs.has_value()) {
        co_return std::unexpected(rejected("start_secs and end_secs come together"));
    }
    std::optional<SecondsRange> range;
    if (start_secs) range = SecondsRange{*start_secs, *end_secs};
    state::app::AppState& state = session->state();
    const fs::path expected_root(expected_project_root);

    const RenderAccount before = co_await render_account(*client);
    auto captured = co_await capture(state, sequence_id, expected_root);
    if (!captured) co_return std::unexpected(std::move(captured.error()));

    // In an optional: the pool's result must be default-constructible.
    auto plan_task = [snapshot = captured->snapshot, root = captured->root, clip = clip_id, range]() mutable {
        return std::optional<Result<Planned>>(build_clip_plan(std::move(snapshot), root, clip, range));
    };
    auto planned_joined = co_await audio_source::join_blocking(std::move(plan_task));
    if (!planned_joined) co_return std::unexpected(join_error(planned_joined.error()));
    Result<Planned>& planned_result = **planned_joined;
    if (!planned_result) co_return std::unexpected(std::move(planned_result.error()));
    Planned planned = std::move(*planned_result);

    const auto coordinator =
        app != nullptr ? app->managed().get<mlt_engine::WarpStabilizerAnalysisCoordinator>() : nullptr;
    const export_engine::CoordinatorWarpAccess warp = export_engine::warp_access(coordinator);
    std::vector<types::Sequence> sequences = captured->snapshot.sequences;
    sequences.push_back(planned.snapshot.sequence);
    warp.reconcile_sequences(sequences);

    auto plan = co_await plan_with_analyses(warp, planned.request, planned.snapshot);
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    const double expected_duration =
        static_cast<double>(plan->frame_count()) * plan->frame_rate_den() / plan->frame_rate_num();

    auto permit = co_await state.render.render_slots->acquire();

    const fs::path staging = planned.files.staging_file();
    auto render_task = [runtime, diagnostics = state.session.mlt_diagnostics, plan = std::move(*plan),
                        staging]() mutable {
        auto active = diagnostics->begin_active_session(mlt_engine::MltSessionKind::Export);
        auto observation = diagnostics->begin_operation(mlt_engine::MltSessionKind::Export, "render_clip", false);
        auto outcome = mex::render_clip_plan(*runtime, std::move(plan), staging);
        mlt_engine::diagnostics::classification::finish_mlt_observation(observation, outcome);
        return outcome;
    };
    auto rendered = co_await audio_source::join_blocking(std::move(render_task));
    if (!rendered) co_return std::unexpected(join_error(rendered.error()));
    if (!*rendered) {
        co_return std::unexpected(TavikError::internal("MLT clip render failed: " + rendered->error().message()));
    }

    auto probed = co_await media::probe_media_silent_bounded(*runtime, kProbeBound, staging);
    if (!probed) co_return std::unexpected(std::move(probed.error()));
    const ex::ExportSettings& settings = planned.request.settings;
    const types::MediaInfo& info = probed->media_info;
    if (!render_matches(expected_duration, settings.width, settings.height, settings.fps, info.duration, info.width,
                        info.height, info.fps)) {
        co_return std::unexpected(rejected("Rendered clip does not match the selected duration or video format"));
    }

    auto lifecycle = co_await state.project.lifecycle->lock();
    auto refresh = co_await client->lock_token_refresh();
    const RenderAccount after = co_await render_account(*client);
    auto active_root = co_await project::media_actions::active_project_root(state);
    if (!active_root) co_return std::unexpected(rejected("Project closed while rendering the clip"));
    if (auto origin = validate_render_origin(*active_root, expected_root, before.epoch, after.epoch); !origin) {
        co_return std::unexpected(std::move(origin.error()));
    }
    auto open_guard = co_await state.project.project_open.read();
    const bool still_open = *open_guard;
    auto id_guard = co_await state.project.project_id.read();
    const bool same_project = *id_guard == captured->project_id;
    if (!(before == after) || !still_open || !same_project) co_return std::unexpected(rejected(kOriginChanged));

    TimelineClipRender answer;
    answer.media_id = planned.files.id().to_string();
    answer.file_name = clip_file_name(planned.files.id());
    answer.file_path = utils::lossy_utf8(planned.files.output_path().native());
    answer.duration_secs = expected_duration;
    answer.width = info.width;
    answer.height = info.height;
    answer.fps = info.fps;

    ClipRenderFiles* files = &planned.files;
    auto publish_task = [files] { return files->publish(); };
    auto published = co_await audio_source::join_blocking(std::move(publish_task));
    if (!published) co_return std::unexpected(join_error(published.error()));
    if (!*published) co_return std::unexpected(std::move(published->error()));
    co_return answer;
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "render_timeline_clip", &render_timeline_clip, ipc::arg::app("app"),
                             ipc::arg::session("state"), ipc::arg::state<server::TavikServerClient>("client"),
                             ipc::arg::state<mlt::MltRuntime>("mltRuntime"), ipc::arg::json<utils::Uuid>("sequenceId"),
                             ipc::arg::json<utils::Uuid>("clipId"), ipc::arg::json<std::string>("expectedProjectRoot"),
                             ipc::arg::optional<double>("startSecs"), ipc::arg::optional<double>("endSecs"));
}

}  // namespace tavik::commands::timeline_clip_render

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::timeline_clip_render::TimelineClipRender);
