#include "commands/metal_preview/surface_sync.hpp"

#include <chrono>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::surface_sync {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::metal_preview::surface_sync";

using Clock = std::chrono::steady_clock;

// A duration as the arbiter's debug line shows it: the largest unit that
// keeps the value at or above one, with up to three decimals.
std::string duration_text(Clock::duration d) {
    const double ns = static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    if (ns >= 1e9) return fmt::format("{:.3f}s", ns / 1e9);
    if (ns >= 1e6) return fmt::format("{:.3f}ms", ns / 1e6);
    if (ns >= 1e3) return fmt::format("{:.3f}\u00b5s", ns / 1e3);
    return fmt::format("{:.0f}ns", ns);
}

// (true, false, false, Some("program")): the applied intents as one tuple.
std::string intents_text(const SurfaceSnapshot& s) {
    return fmt::format("({}, {}, {}, {})", s.program_intent, s.source_intent, s.modal_mask,
                       s.fullscreen ? fmt::format("Some(\"{}\")", *s.fullscreen) : std::string("None"));
}

void emit_one(platform::AppHandle& app, const char* monitor) {
    auto payload = json::to_value(PictureLostPayload{monitor});
    if (!payload) {
        log::warn(kLogTarget, "picture-lost event not delivered",
                  {{"error", payload.error().to_string()}, {"monitor", monitor}});
        return;
    }
    app.emit_all(kPictureLostEvent, *payload);
}

// The main-thread half: apply, then whatever geometry waited for it.
void apply_on_main(platform::AppHandle& app, preview::MetalPreviewState& state, const SurfaceSnapshot& s,
                   Clock::time_point start) {
    auto applied = state.apply_surface_snapshot(s.seq, s.epoch, s.program_intent, s.source_intent, s.modal_mask,
                                                s.fullscreen);
    if (!applied) {
        log::error(kLogTarget, fmt::format("apply monitor snapshot failed: {}", applied.error().to_string()));
    } else if (*applied) {
        // Geometry of the epoch just made current was kept pending; stale
        // geometry is dropped (and acknowledged) by the same drains.
        state.drain_pending_program(app);
        state.drain_pending_source(app);
        state.drain_pending_program_frame(app);
        state.drain_pending_source_frame(app);
        emit_picture_lost(app, (*applied)->first, (*applied)->second);
    }
    log::debug(kLogTarget, fmt::format("[arbiter] snapshot seq={} epoch={} applied {} dispatch_wait={}", s.seq,
                                       s.epoch, intents_text(s), duration_text(Clock::now() - start)));
}

runtime::Task<ipc::Answer> sync_call(const ipc::IpcCall& call) {
    auto app = ipc::app_arg(call, "app");
    if (!app) co_return ipc::message_failure(app.error().message);
    auto state = ipc::state_arg<preview::MetalPreviewState>(call, "metalState");
    if (!state) co_return ipc::message_failure(state.error().message);
    SurfaceSnapshot s;
    auto program_intent = ipc::json_arg<bool>(call, "programIntent");
    if (!program_intent) co_return ipc::message_failure(program_intent.error().message);
    auto source_intent = ipc::json_arg<bool>(call, "sourceIntent");
    if (!source_intent) co_return ipc::message_failure(source_intent.error().message);
    auto modal_mask = ipc::json_arg<bool>(call, "modalMask");
    if (!modal_mask) co_return ipc::message_failure(modal_mask.error().message);
    auto fullscreen = ipc::optional_json_arg<std::string>(call, "fullscreen");
    if (!fullscreen) co_return ipc::message_failure(fullscreen.error().message);
    auto seq = ipc::json_arg<std::uint64_t>(call, "seq");
    if (!seq) co_return ipc::message_failure(seq.error().message);
    auto epoch = ipc::json_arg<std::uint64_t>(call, "epoch");
    if (!epoch) co_return ipc::message_failure(epoch.error().message);
    s = SurfaceSnapshot{*program_intent, *source_intent, *modal_mask, std::move(*fullscreen), *seq, *epoch};
    co_return ipc::to_answer(sync_monitor_surface_state(**app, std::move(*state), std::move(s)));
}

}  // namespace

void emit_picture_lost(platform::AppHandle& app, bool program, bool source) {
    if (program) emit_one(app, "program");
    if (source) emit_one(app, "source");
}

std::expected<void, std::string> sync_monitor_surface_state(platform::AppHandle& app,
                                                            std::shared_ptr<preview::MetalPreviewState> state,
                                                            SurfaceSnapshot snapshot) {
    if (snapshot.fullscreen && *snapshot.fullscreen != "program" && *snapshot.fullscreen != "source") {
        return std::unexpected(fmt::format("unknown fullscreen monitor: {}", *snapshot.fullscreen));
    }
    const auto start = Clock::now();
    app.run_on_main([app = &app, state = std::move(state), snapshot = std::move(snapshot), start] {
        apply_on_main(*app, *state, snapshot, start);
    });
    return {};
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::register_async_handler(dispatcher, "sync_monitor_surface_state", &sync_call);
}

}  // namespace tavik::commands::metal_preview::surface_sync

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::metal_preview::surface_sync::PictureLostPayload);
