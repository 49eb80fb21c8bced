#include "commands/metal_preview/scheduler_ipc.hpp"
#include "utils/json/value.hpp"

#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "preview/cache/warming_coordinator.hpp"
#include "commands/metal_preview/program/playback/program_playback_commands.hpp"
#include "mlt_engine/program_priority.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "preview/gpu_clock_boost.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/scheduler_types.hpp"

namespace tavik::commands::metal_preview::scheduler_ipc {

namespace {

constexpr double kTicksPerSecond = 120000.0;

// A float's debug form keeps ".0" on whole values ("1.0", "0.5").
template <typename F>
std::string debug_number(F value) {
    std::string text = fmt::format("{}", value);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

std::string debug_uuid(const std::optional<utils::Uuid>& id) {
    return id ? "Some(" + id->to_string() + ")" : "None";
}

// The monitors' mode traces are always on: one write so that lines of
// several threads never interleave.
void trace(const std::string& line) {
    const std::string text = line + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
}

std::optional<utils::Uuid> sequence_or_none(const utils::Uuid& id) {
    return id.is_nil() ? std::nullopt : std::optional(id);
}

}  // namespace

preview::Monitor monitor_of(MonitorKind kind) {
    return kind == MonitorKind::Source ? preview::Monitor::Source : preview::Monitor::Program;
}

preview::PreviewMode to_preview_mode(const PreviewModeWire& wire) {
    if (const auto* playback = std::get_if<PlaybackModeWire>(&wire)) return preview::PreviewMode::playback(playback->rate);
    if (std::holds_alternative<ScrubModeWire>(wire)) return preview::PreviewMode::scrub();
    return preview::PreviewMode::paused();
}

ModeTransitionWire transition_to_wire(const preview::ModeTransition& transition, std::optional<double> native_stop) {
    using Kind = preview::ModeTransition::Kind;
    switch (transition.kind) {
        case Kind::Noop: return NoopWire{};
        case Kind::StopForDrag: return StopForDragWire{};
        case Kind::StartPlayback: {
            StartPlaybackWire start;
            start.time_secs = transition.latest ? static_cast<double>(transition.latest->time_ticks) / kTicksPerSecond : 0;
            start.rate = transition.rate;
            return start;
        }
        case Kind::StopAndPin: break;
    }
    StopAndPinWire pin;
    if (transition.latest) {
        pin.pin_time_secs = static_cast<double>(transition.latest->time_ticks) / kTicksPerSecond;
        pin.pin_sequence_id = sequence_or_none(transition.latest->sequence_id);
    }
    // The engine knows where it really stopped; the last submitted frame may
    // lag behind the playhead by a tick or more.
    if (native_stop && std::isfinite(*native_stop)) {
        pin.pin_time_secs = std::max(0.0, *native_stop);
        pin.pin_is_native = true;
    }
    return pin;
}

std::string debug_text(const ModeTransitionWire& wire) {
    if (std::holds_alternative<NoopWire>(wire)) return "Noop";
    if (std::holds_alternative<StopForDragWire>(wire)) return "StopForDrag";
    if (const auto* pin = std::get_if<StopAndPinWire>(&wire)) {
        return "StopAndPin { pin_time_secs: " + debug_number(pin->pin_time_secs) +
               ", pin_sequence_id: " + debug_uuid(pin->pin_sequence_id) +
               ", pin_is_native: " + (pin->pin_is_native ? "true" : "false") + " }";
    }
    const auto& start = std::get<StartPlaybackWire>(wire);
    return "StartPlayback { fast_path_media: " + debug_uuid(start.fast_path_media) +
           ", time_secs: " + debug_number(start.time_secs) + ", rate: " + debug_number(start.rate) + " }";
}

std::string reply_text(const ModeTransitionReply& reply) {
    // The transition's own object, then the epoch as its last key.
    auto text = json::to_text(reply.transition);
    std::string out = text ? std::move(*text) : std::string("{\"kind\":\"noop\"}");
    out.pop_back();
    out += ",\"modeEpoch\":" + std::to_string(reply.mode_epoch) + "}";
    return out;
}

runtime::Task<Result<ModeTransitionReply>> set_preview_mode_with(preview::MetalPreviewState& state,
                                                                 MonitorKind monitor, PreviewModeWire wire,
                                                                 StopProgramPlayback stop) {
    using Tag = preview::PreviewMode::Tag;
    const preview::PreviewMode mode = to_preview_mode(wire);
    const preview::Monitor which = monitor_of(monitor);
    const std::string name(preview::monitor_name(which));
    trace("[scrub_trace] " + name + " set_preview_mode REQUEST mode=" + preview::debug_text(mode));

    const bool interactive = mode.tag != Tag::Paused;
    // Cache warming renders in the background; interaction comes first.
    if (interactive) cache::cancel_program_cache_warming();
    preview::gpu_clock_boost().set_interactive(static_cast<std::size_t>(which), interactive);

    preview::PreviewScheduler& scheduler = state.scheduler(which);
    const bool program = which == preview::Monitor::Program;
    if (program && interactive) program_priority::set_program_realtime_active(true);

    const std::uint64_t playback_epoch = scheduler.mode_epoch.load(std::memory_order_acquire);
    const preview::PreviewMode before = scheduler.current_mode();
    std::optional<double> native_stop;
    if (program && before.is_playback() && !mode.is_playback()) {
        // The loop must have ended before scrubbing may paint, so the stop is
        // awaited before the mode changes; a failed stop changes nothing.
        auto stopping = stop(playback_epoch);
        Result<std::optional<double>> stopped = co_await std::move(stopping);
        if (!stopped) co_return std::unexpected(std::move(stopped.error()));
        native_stop = *stopped;
    }

    const preview::ModeTransition transition = scheduler.set_mode(mode);
    const std::uint64_t mode_epoch = scheduler.mode_epoch.load(std::memory_order_acquire);
    // Pausing after a scrub keeps realtime work (the last scrub still
    // settles); pausing from playback or from pause lets it go.
    if (program && mode.tag == Tag::Paused && before.tag != Tag::Scrub) {
        program_priority::set_program_realtime_active(false);
    }

    ModeTransitionReply reply{transition_to_wire(transition, native_stop), mode_epoch};
    trace("[scrub_trace] " + name + " set_preview_mode APPLIED epoch=" + std::to_string(mode_epoch) +
          " transition=" + debug_text(reply.transition));
    co_return reply;
}

runtime::Task<Result<ModeTransitionReply>> set_preview_mode(platform::AppHandle* app,
                                                            std::shared_ptr<preview::MetalPreviewState> state,
                                                            MonitorKind monitor, PreviewModeWire mode) {
    StopProgramPlayback stop = [app, state](std::uint64_t epoch) {
        return program::playback::stop_program_playback(app, state, epoch);
    };
    auto setting = set_preview_mode_with(*state, monitor, std::move(mode), std::move(stop));
    co_return co_await std::move(setting);
}

void set_program_playback_priority(bool active) {
    // Stores the intent flag, binds its hold (released after the grace
    // period unless bound again) and, when inactive, wakes the waiters.
    program_priority::set_program_playback_intent_active(active);
}

namespace {

runtime::Task<ipc::Answer> set_preview_mode_call(const ipc::IpcCall& call) {
    auto app = ipc::app_arg(call, "app");
    if (!app) co_return ipc::message_failure(app.error().message);
    auto state = ipc::state_arg<preview::MetalPreviewState>(call, "metalState");
    if (!state) co_return ipc::message_failure(state.error().message);
    auto monitor = ipc::json_arg<MonitorKind>(call, "monitor");
    if (!monitor) co_return ipc::message_failure(monitor.error().message);
    auto mode = ipc::json_arg<PreviewModeWire>(call, "mode");
    if (!mode) co_return ipc::message_failure(mode.error().message);
    auto setting = set_preview_mode(*app, std::move(*state), *monitor, std::move(*mode));
    Result<ModeTransitionReply> reply = co_await std::move(setting);
    if (!reply) co_return ipc::error_failure(reply.error());
    co_return ipc::AnswerJson{reply_text(*reply)};
}

runtime::Task<ipc::Answer> set_program_playback_priority_call(const ipc::IpcCall& call) {
    auto active = ipc::json_arg<bool>(call, "active");
    if (!active) co_return ipc::message_failure(active.error().message);
    set_program_playback_priority(*active);
    co_return ipc::null_answer();
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::register_async_handler(dispatcher, "set_preview_mode", &set_preview_mode_call); !bound) {
        return bound;
    }
    return ipc::register_async_handler(dispatcher, "set_program_playback_priority",
                                       &set_program_playback_priority_call);
}

}  // namespace tavik::commands::metal_preview::scheduler_ipc

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::metal_preview::scheduler_ipc::PausedModeWire);
TAVIK_JSON_INSTANTIATE(tavik::commands::metal_preview::scheduler_ipc::ScrubModeWire);
TAVIK_JSON_INSTANTIATE(tavik::commands::metal_preview::scheduler_ipc::PlaybackModeWire);
TAVIK_JSON_INSTANTIATE(tavik::commands::metal_preview::scheduler_ipc::PreviewModeWire);
TAVIK_JSON_INSTANTIATE(tavik::commands::metal_preview::scheduler_ipc::NoopWire);
TAVIK_JSON_INSTANTIATE(tavik::commands::metal_preview::scheduler_ipc::StopAndPinWire);
TAVIK_JSON_INSTANTIATE(tavik::commands::metal_preview::scheduler_ipc::StopForDragWire);
TAVIK_JSON_INSTANTIATE(tavik::commands::metal_preview::scheduler_ipc::StartPlaybackWire);
TAVIK_JSON_INSTANTIATE(tavik::commands::metal_preview::scheduler_ipc::ModeTransitionWire);
