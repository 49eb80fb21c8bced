#include "preview/monitors/program/playback/frame_outcome.hpp"

namespace tavik::commands::metal_preview::program::playback {

std::string debug_text(const PlaybackFrameOutcome& outcome) {
    switch (outcome.kind) {
        case PlaybackFrameOutcome::Kind::Painted:
            return "Painted { frame_index: " + std::to_string(outcome.frame_index) + ", .. }";
        case PlaybackFrameOutcome::Kind::Current: return "Current";
        case PlaybackFrameOutcome::Kind::Held: return "Held(" + std::to_string(outcome.frame_index) + ")";
        case PlaybackFrameOutcome::Kind::Declined: return "Declined";
        case PlaybackFrameOutcome::Kind::Missing: return "Missing";
        case PlaybackFrameOutcome::Kind::Located: return "Located(" + std::to_string(outcome.frame_index) + ")";
    }
    return "Missing";
}

}  // namespace tavik::commands::metal_preview::program::playback
