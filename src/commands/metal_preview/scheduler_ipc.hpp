#pragma once
// The page tells the back end what each monitor is doing: `set_preview_mode`
// switches a monitor's paint scheduler between paused, scrub and playback
// and answers what the switch means for playback (pin the frame, stop for a
// drag, start) with the new mode epoch; `set_program_playback_priority`
// keeps program work in the foreground while the user means to play.
//
//   {"monitor":"program","mode":{"kind":"playback","rate":1.0}}
//     -> {"kind":"start_playback","fast_path_media":null,"time_secs":2.5,"rate":1.0,"modeEpoch":7}

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "base/error.hpp"
#include "preview/scheduler_mode.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::preview {
class MetalPreviewState;
struct ModeTransition;
}  // namespace tavik::preview

namespace tavik::commands::metal_preview::scheduler_ipc {

// The IPC argument `monitor`: "program" or "source".
enum class MonitorKind : std::uint8_t { Program, Source };

tavik::preview::Monitor monitor_of(MonitorKind kind);

// The IPC argument `mode`, tagged by "kind".
struct PausedModeWire {};
struct ScrubModeWire {};
struct PlaybackModeWire {
    float rate = 0;
};
using PreviewModeWire = std::variant<PausedModeWire, ScrubModeWire, PlaybackModeWire>;

tavik::preview::PreviewMode to_preview_mode(const PreviewModeWire& wire);

// What the scheduler did, as the page acts on it.
struct NoopWire {};
struct StopAndPinWire {
    double pin_time_secs = 0;
    std::optional<utils::Uuid> pin_sequence_id;
    bool pin_is_native = false;
};
struct StopForDragWire {};
struct StartPlaybackWire {
    std::optional<utils::Uuid> fast_path_media;
    double time_secs = 0;
    float rate = 0;
};
using ModeTransitionWire = std::variant<NoopWire, StopAndPinWire, StopForDragWire, StartPlaybackWire>;

// The scheduler's transition on the wire. `native_stop` is where the
// playback engine stopped when this switch stopped program playback; a
// finite one replaces the pin (never below 0) and marks it native.
ModeTransitionWire transition_to_wire(const tavik::preview::ModeTransition& transition, std::optional<double> native_stop);

// "Noop", "StopAndPin { pin_time_secs: 1.5, pin_sequence_id: None, pin_is_native: true }", …
std::string debug_text(const ModeTransitionWire& wire);

// One flat object: the transition's "kind" and fields, then "modeEpoch".
struct ModeTransitionReply {
    ModeTransitionWire transition;
    std::uint64_t mode_epoch = 0;
};

std::string reply_text(const ModeTransitionReply& reply);

// Stops program playback of `playback_epoch`; answers where it stopped when
// known. The application's is the playback engine's stop.
using StopProgramPlayback =
    std::function<runtime::Task<Result<std::optional<double>>>(std::uint64_t playback_epoch)>;

runtime::Task<Result<ModeTransitionReply>> set_preview_mode_with(tavik::preview::MetalPreviewState& state,
                                                                 MonitorKind monitor, PreviewModeWire mode,
                                                                 StopProgramPlayback stop);
runtime::Task<Result<ModeTransitionReply>> set_preview_mode(platform::AppHandle* app,
                                                            std::shared_ptr<tavik::preview::MetalPreviewState> state,
                                                            MonitorKind monitor, PreviewModeWire mode);

void set_program_playback_priority(bool active);

// Binds set_preview_mode and set_program_playback_priority.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::metal_preview::scheduler_ipc

namespace tavik::json {

template <>
struct Codec<commands::metal_preview::scheduler_ipc::MonitorKind>
    : Enum<commands::metal_preview::scheduler_ipc::MonitorKind, "MonitorKind"> {
    using K = commands::metal_preview::scheduler_ipc::MonitorKind;
    static constexpr auto variants = names<K>({{K::Program, "program"}, {K::Source, "source"}});
};

template <>
struct Codec<commands::metal_preview::scheduler_ipc::PausedModeWire>
    : Record<commands::metal_preview::scheduler_ipc::PausedModeWire, "variant PreviewModeWire::Paused"> {
    static constexpr auto fields = std::tuple{};
};
template <>
struct Codec<commands::metal_preview::scheduler_ipc::ScrubModeWire>
    : Record<commands::metal_preview::scheduler_ipc::ScrubModeWire, "variant PreviewModeWire::Scrub"> {
    static constexpr auto fields = std::tuple{};
};
template <>
struct Codec<commands::metal_preview::scheduler_ipc::PlaybackModeWire>
    : Record<commands::metal_preview::scheduler_ipc::PlaybackModeWire, "variant PreviewModeWire::Playback"> {
    using W = commands::metal_preview::scheduler_ipc::PlaybackModeWire;
    static constexpr auto fields = std::tuple{field<"rate">(&W::rate)};
};
template <>
struct Codec<commands::metal_preview::scheduler_ipc::PreviewModeWire>
    : TaggedEnum<commands::metal_preview::scheduler_ipc::PreviewModeWire, "PreviewModeWire", "kind"> {
    static constexpr auto tags = std::array<std::string_view, 3>{"paused", "scrub", "playback"};
};

template <>
struct Codec<commands::metal_preview::scheduler_ipc::NoopWire>
    : Record<commands::metal_preview::scheduler_ipc::NoopWire, "variant ModeTransitionWire::Noop"> {
    static constexpr auto fields = std::tuple{};
};
template <>
struct Codec<commands::metal_preview::scheduler_ipc::StopAndPinWire>
    : Record<commands::metal_preview::scheduler_ipc::StopAndPinWire, "variant ModeTransitionWire::StopAndPin"> {
    using W = commands::metal_preview::scheduler_ipc::StopAndPinWire;
    static constexpr auto fields = std::tuple{field<"pin_time_secs">(&W::pin_time_secs),
                                              field<"pin_sequence_id">(&W::pin_sequence_id),
                                              field<"pin_is_native">(&W::pin_is_native)};
};
template <>
struct Codec<commands::metal_preview::scheduler_ipc::StopForDragWire>
    : Record<commands::metal_preview::scheduler_ipc::StopForDragWire, "variant ModeTransitionWire::StopForDrag"> {
    static constexpr auto fields = std::tuple{};
};
template <>
struct Codec<commands::metal_preview::scheduler_ipc::StartPlaybackWire>
    : Record<commands::metal_preview::scheduler_ipc::StartPlaybackWire,
             "variant ModeTransitionWire::StartPlayback"> {
    using W = commands::metal_preview::scheduler_ipc::StartPlaybackWire;
    static constexpr auto fields = std::tuple{field<"fast_path_media">(&W::fast_path_media),
                                              field<"time_secs">(&W::time_secs), field<"rate">(&W::rate)};
};
template <>
struct Codec<commands::metal_preview::scheduler_ipc::ModeTransitionWire>
    : TaggedEnum<commands::metal_preview::scheduler_ipc::ModeTransitionWire, "ModeTransitionWire", "kind"> {
    static constexpr auto tags = std::array<std::string_view, 4>{"noop", "stop_and_pin", "stop_for_drag",
                                                                 "start_playback"};
};

}  // namespace tavik::json

// Compiled once, in scheduler_ipc.cpp.
TAVIK_JSON_EXTERN(tavik::commands::metal_preview::scheduler_ipc::PausedModeWire);
TAVIK_JSON_EXTERN(tavik::commands::metal_preview::scheduler_ipc::ScrubModeWire);
TAVIK_JSON_EXTERN(tavik::commands::metal_preview::scheduler_ipc::PlaybackModeWire);
TAVIK_JSON_EXTERN(tavik::commands::metal_preview::scheduler_ipc::PreviewModeWire);
TAVIK_JSON_EXTERN(tavik::commands::metal_preview::scheduler_ipc::NoopWire);
TAVIK_JSON_EXTERN(tavik::commands::metal_preview::scheduler_ipc::StopAndPinWire);
TAVIK_JSON_EXTERN(tavik::commands::metal_preview::scheduler_ipc::StopForDragWire);
TAVIK_JSON_EXTERN(tavik::commands::metal_preview::scheduler_ipc::StartPlaybackWire);
TAVIK_JSON_EXTERN(tavik::commands::metal_preview::scheduler_ipc::ModeTransitionWire);
