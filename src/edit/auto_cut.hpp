#pragma once
// Auto-cut planning: the silent stretches of a talking media clip, found
// from the speech in its source range, turned into the edit commands that
// mark, split or cut them out. The planner only plans; its caller applies
// the commands through the edit transaction. It assumes the clip plays
// forward.
//
//   auto plan = plan_auto_cut(clip, {{clip.id, clip.track_id}}, speech,
//                             {.remove_silence = true}, {.min_silence_ms = 400, .padding_ms = 60});
//   if (!plan) report(failure_word(plan.error()));   // "no_silence", "speed_ramp_unsupported"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "edit/edit_command_kinds.hpp"
#include "edit/speech_segments.hpp"
#include "types/clip/media.hpp"

namespace tavik::commands::edit::auto_cut {

// One clip to cut and the track it lies on.
struct AutoCutTarget {
    utils::Uuid clip_id;
    utils::Uuid track_id;
};

struct AutoCutActions {
    bool remove_silence = false;
    bool split_at_cuts = false;
    bool create_markers = false;
};

struct AutoCutOptions {
    double threshold_dbfs = -35.0;  // the detector's; not used by the plan
    std::uint32_t min_silence_ms = 400;
    std::uint32_t padding_ms = 60;
};

struct AutoCutPlan {
    std::vector<EditCommand> commands;
    std::size_t cut_count = 0;  // distinct cut positions
};

enum class AutoCutFailure { NoSilence, SpeedRampUnsupported };

// "no_silence", "speed_ramp_unsupported": the words the calling tool reports.
std::string_view failure_word(AutoCutFailure failure);

// Shortest silence kept after padding, and the tolerance of positions (s).
inline constexpr double kMinKeptSpan = 0.05;
inline constexpr double kPositionEps = 0.000001;
// Planned times are whole units of 1/30000 s.
inline constexpr std::uint32_t kPlanTicksPerSecond = 30000;

// `seconds` on the plan's grid, halves away from zero, reduced.
types::Time plan_time(double seconds);

// The silent stretches (start, end) of [range_start, range_end], in source
// seconds: the gaps between the speech segments that last at least
// `min_silence`, pulled in by `padding` on every side that touches speech,
// kept when still at least 0.05 s long.
std::vector<std::pair<double, double>> silence_spans_from_speech(
    std::span<const speech_segments::SpeechSegment> speech, double range_start, double range_end,
    double min_silence, double padding);

std::expected<AutoCutPlan, AutoCutFailure> plan_auto_cut(
    const types::clip::Clip& clip, std::span<const AutoCutTarget> targets,
    std::span<const speech_segments::SpeechSegment> speech, const AutoCutActions& actions,
    const AutoCutOptions& options);

}  // namespace tavik::commands::edit::auto_cut
