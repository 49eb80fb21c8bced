#include "preview/monitors/program/mlt_path/compile.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "preview/monitors/program/mlt_cache.hpp"
#include "mlt_engine/frame/capture.hpp"
#include "mlt_engine/frame/pregrade.hpp"
#include "commands/warp_stabilizer.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "mlt_engine/session/session_manager.hpp"
#include "mlt_engine/warp_stabilizer.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/scrub_diag.hpp"
#include "state/app/app_state.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::metal_preview::program::mlt_path {

namespace {

namespace ms = mlt_engine::session;
namespace ws = mlt_engine::warp_stabilizer;
using Clock = std::chrono::steady_clock;

TavikError playback(std::string text) { return TavikError(error_kind::PlaybackError{std::move(text)}); }

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The sessions a lane reaches; only the one its lane needs must be running.
struct LaneSessions {
    std::shared_ptr<ms::MltSessionManager> program;
    std::shared_ptr<ms::MltFrameSessionManager> frames;
};

const ms::MltSessionManager* lane_session(const LaneSessions& sessions, ScrubGraphLane lane,
                                          const ms::GraphOptions& options) {
    switch (lane) {
        case ScrubGraphLane::Program:
            return sessions.program.get();
        case ScrubGraphLane::Preview:
            return sessions.frames ? &sessions.frames->preview_session(options) : nullptr;
        case ScrubGraphLane::Motion:
            return sessions.frames ? &sessions.frames->motion() : nullptr;
        case ScrubGraphLane::SharedPlayback:
            return sessions.frames ? &sessions.frames->lane_session(options) : nullptr;
    }
    return nullptr;
}

// Runs on the blocking pool: the session compiles on its own worker and
// this thread waits for its answer.
ms::SessionResult<ms::MltGraphStatus> compile_on_lane(const LaneSessions& sessions, ScrubGraphLane lane,
                                                      ms::MltSessionCompileRequest request) {
    ::tavik::preview::scrub_diag_line("compile_graph stage=blocking_start");
    if (lane == ScrubGraphLane::SharedPlayback) return sessions.frames->compile_playback_request(std::move(request));
    const ms::GraphOptions options(request.options);
    return lane_session(sessions, lane, options)->compile_request(std::move(request));
}

// The stabiliser's finished analyses, after it was told which effects the
// sequences still hold. Without a coordinator nothing is ready.
std::shared_ptr<const ws::WarpStabilizerAnalysisRegistry> warp_snapshot(
    const std::shared_ptr<mlt_engine::WarpStabilizerAnalysisCoordinator>& coordinator,
    const std::vector<types::Sequence>& sequences) {
    if (!coordinator) return std::make_shared<ws::WarpStabilizerAnalysisRegistry>();
    (void)warp_stabilizer::reconcile_sequences(*coordinator, sequences);
    return std::make_shared<ws::WarpStabilizerAnalysisRegistry>(coordinator->registry_snapshot());
}

// A missing analysis is started, and the caller tries again once it is
// ready; only a refused start is an error.
Result<std::optional<GraphTicket>> start_missing_analysis(
    const std::shared_ptr<mlt_engine::WarpStabilizerAnalysisCoordinator>& coordinator,
    const ws::WarpStabilizerAnalysisRequest& request) {
    if (!coordinator) {
        return std::unexpected(playback("Dozu Zivedideru analysis could not start: the stabiliser analysis is not running"));
    }
    if (auto started = coordinator->request(request); !started) {
        return std::unexpected(playback("Dozu Zivedideru analysis could not start: " + started.error().message()));
    }
    return std::nullopt;
}

}  // namespace

mlt_engine::compiler::MltCompileOptions scrub_compile_options(ScrubGraphLane lane, std::uint8_t motion_divisor,
                                                              bool use_proxies, bool preview_effects) {
    mlt_engine::compiler::MltCompileOptions options;
    options.use_proxies = use_proxies;
    options.captions = true;
    options.effects = preview_effects;
    options.audio_only = lane == ScrubGraphLane::Program;
    options.short_audio = mlt_engine::compiler::ShortAudioPolicy::Reject;
    options.preview_divisor =
        lane == ScrubGraphLane::Motion ? std::clamp<std::uint8_t>(motion_divisor, 1, 8) : std::uint8_t{1};
    return options;
}

utils::Uuid scrub_graph_id(const utils::Uuid& sequence_id, bool pregrade) {
    return pregrade ? mlt_frame::pregrade::pregrade_sequence_id(sequence_id) : sequence_id;
}

runtime::Task<Result<std::optional<GraphTicket>>> compile_graph(CompileGraphInputs in) {
    const std::optional<utils::Uuid> id = utils::Uuid::parse(in.sequence_id);
    if (!id) {
        co_return std::unexpected(playback("invalid sequence_id: " + json::detail::uuid_parse_error(in.sequence_id)));
    }
    if (in.app == nullptr) co_return std::unexpected(playback("MLT preview compile failed: no application handle"));
    platform::AppHandle& app = *in.app;
    const std::shared_ptr<state::app::AppState> state = mlt_frame::foreground_state(app);
    if (!state) co_return std::unexpected(playback("MLT preview compile failed: no project window is open"));

    const LaneSessions sessions{app.managed().get<ms::MltSessionManager>(),
                                app.managed().get<ms::MltFrameSessionManager>()};
    const auto options = scrub_compile_options(in.lane, in.motion_divisor, in.use_proxies, in.preview_effects);
    const ms::MltSessionManager* session = lane_session(sessions, in.lane, ms::GraphOptions(options));
    if (session == nullptr) {
        co_return std::unexpected(playback("MLT preview compile failed: the render sessions are not running"));
    }

    // The snapshot: everything the compile reads, copied under one short
    // read lock so that edits never wait behind a compile.
    ms::MltSessionCompileRequest request;
    std::uint64_t revision = 0;
    {
        auto project = co_await state->project.project.read();
        const auto found =
            std::ranges::find_if(project->sequences, [&](const types::Sequence& s) { return s.id == *id; });
        if (found == project->sequences.end()) {
            co_return std::unexpected(playback("sequence " + id->to_string() + " not found"));
        }
        request.sequence = *found;
        revision = state->cache.sequence_version();
        if (in.expected_revision && *in.expected_revision != revision) co_return std::nullopt;
        request.generation = session->generation();
        request.sequences = project->sequences;
        request.media_items = project->media_items;
    }

    if (auto preview = app.managed().get<::tavik::preview::MetalPreviewState>()) {
        preview->program_overlay().set_program_sequence(*id);
    }
    const Clock::time_point stage_start = Clock::now();
    ::tavik::preview::scrub_diag_line("compile_graph stage=snapshot");

    auto coordinator = app.managed().get<mlt_engine::WarpStabilizerAnalysisCoordinator>();
    request.warp_registry = warp_snapshot(coordinator, request.sequences);
    if (in.pregrade) {
        auto [sequence, sequences] = mlt_frame::pregrade::pregrade_sequences(request.sequence, request.sequences);
        request.sequence = std::move(sequence);
        request.sequences = std::move(sequences);
    }
    ::tavik::preview::scrub_diag_line(fmt::format("compile_graph stage=warp ms={:.1f}", ms_since(stage_start)));

    request.revision = revision;
    request.cancel = in.cancel;
    request.options = options;
    // Named before the co_await (GCC 12 destroys awaited temporaries twice).
    auto job = [sessions, lane = in.lane, request = std::move(request)]() mutable {
        return compile_on_lane(sessions, lane, std::move(request));
    };
    std::optional<ms::SessionResult<ms::MltGraphStatus>> answered;
    std::string join_failure;
    try {
        answered.emplace(co_await runtime::spawn_blocking(std::move(job)));
    } catch (const std::exception& e) {
        join_failure = e.what();
    } catch (...) {
        join_failure = "unknown failure";
    }
    if (!answered) co_return std::unexpected(playback("MLT preview worker join failed: " + join_failure));
    ::tavik::preview::scrub_diag_line(fmt::format("compile_graph stage=compiled ms={:.1f}", ms_since(stage_start)));

    if (*answered) {
        // The graph is only as good as the snapshot: an edit or a proxy
        // toggle during the compile leaves the caller nothing to use.
        const bool revision_moved = state->cache.sequence_version() != revision;
        bool mode_changed = false;
        if (in.lane == ScrubGraphLane::Program) {
            auto mode = co_await state->playback.proxy_mode.lock();
            mode_changed = *mode != in.proxy_mode;
        } else {
            mode_changed = mlt_cache::proxy_mode_changed_unless_busy(*state, in.proxy_mode);
        }
        if (revision_moved || mode_changed) co_return std::nullopt;
        co_return GraphTicket{revision, (*answered)->revision};
    }
    const ms::MltSessionError& error = answered->error();
    if (error.is<ms::session_error::Cancelled>()) co_return std::nullopt;
    if (const auto* compile = error.as<ms::session_error::Compile>()) {
        using Pending = mlt_engine::compiler::compile_error_kind::WarpStabilizerAnalysisPending;
        if (const auto* pending = std::get_if<Pending>(&compile->error.kind())) {
            co_return start_missing_analysis(coordinator, pending->request);
        }
    }
    co_return std::unexpected(playback("MLT preview compile failed: " + error.message()));
}

}  // namespace tavik::commands::metal_preview::program::mlt_path
