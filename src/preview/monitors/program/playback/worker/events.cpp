#include "preview/monitors/program/playback/worker/events.hpp"

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "preview/monitors/program/playback/worker/worker_support.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::program::playback::worker {

namespace {

nlohmann::json number(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr); }

}  // namespace

std::string_view wire_name(PlaybackDiedReason reason) {
    switch (reason) {
        case PlaybackDiedReason::GraphRevisionChanged: return "graph_revision_changed";
        case PlaybackDiedReason::AudioClock: return "audio_clock";
        case PlaybackDiedReason::TickFailure: return "tick_failure";
        case PlaybackDiedReason::MissingRevision: return "missing_revision";
    }
    return "tick_failure";
}

std::string_view debug_name(PlaybackDiedReason reason) {
    switch (reason) {
        case PlaybackDiedReason::GraphRevisionChanged: return "GraphRevisionChanged";
        case PlaybackDiedReason::AudioClock: return "AudioClock";
        case PlaybackDiedReason::TickFailure: return "TickFailure";
        case PlaybackDiedReason::MissingRevision: return "MissingRevision";
    }
    return "TickFailure";
}

nlohmann::json position_payload(double position_secs, std::uint64_t mode_epoch,
                                const std::optional<ProgramAudioLevels>& levels,
                                std::optional<bool> audio_unavailable) {
    nlohmann::json out = nlohmann::json::object();
    out["positionSecs"] = number(position_secs);
    out["modeEpoch"] = mode_epoch;
    if (levels) {
        out["audioLevels"] = nlohmann::json{{"leftPeakDb", number(levels->left_peak_db)},
                                            {"rightPeakDb", number(levels->right_peak_db)},
                                            {"leftRmsDb", number(levels->left_rms_db)},
                                            {"rightRmsDb", number(levels->right_rms_db)}};
    } else {
        out["audioLevels"] = nullptr;
    }
    out["audioUnavailable"] = audio_unavailable ? nlohmann::json(*audio_unavailable) : nlohmann::json(nullptr);
    return out;
}

nlohmann::json ended_payload(double end_secs, std::uint64_t mode_epoch) {
    return nlohmann::json{{"endSecs", number(end_secs)}, {"modeEpoch", mode_epoch}};
}

nlohmann::json died_payload(std::uint64_t mode_epoch, PlaybackDiedReason reason) {
    return nlohmann::json{{"modeEpoch", mode_epoch}, {"reason", std::string(wire_name(reason))}};
}

void emit_logged(PlaybackHost& host, std::string_view event, const nlohmann::json& payload) {
    if (auto sent = host.emit(event, payload); !sent) {
        log::warn(kTarget, "failed to emit " + std::string(event) + ": " + sent.error().to_string());
    }
}

}  // namespace tavik::commands::metal_preview::program::playback::worker
