#pragma once
// The events the playback loop sends the page and their payloads.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "preview/monitors/program/playback/worker/host.hpp"

namespace tavik::commands::metal_preview::program::playback::worker {

inline constexpr std::string_view kPositionEvent = "program-playback:position";
inline constexpr std::string_view kEndedEvent = "program-playback:ended";
inline constexpr std::string_view kDiedEvent = "program-playback:died";

enum class PlaybackDiedReason : std::uint8_t { GraphRevisionChanged, AudioClock, TickFailure, MissingRevision };

// "graph_revision_changed", "audio_clock", "tick_failure", "missing_revision".
std::string_view wire_name(PlaybackDiedReason reason);
// "GraphRevisionChanged" … for logs.
std::string_view debug_name(PlaybackDiedReason reason);

// Numbers that are not finite are written as null.
nlohmann::json position_payload(double position_secs, std::uint64_t mode_epoch,
                                const std::optional<ProgramAudioLevels>& levels,
                                std::optional<bool> audio_unavailable);
nlohmann::json ended_payload(double end_secs, std::uint64_t mode_epoch);
nlohmann::json died_payload(std::uint64_t mode_epoch, PlaybackDiedReason reason);

// Emits; a failure is logged as "failed to emit <event>: <error>".
void emit_logged(PlaybackHost& host, std::string_view event, const nlohmann::json& payload);

}  // namespace tavik::commands::metal_preview::program::playback::worker
