#pragma once
// The sound levels an editing tool reports for what it placed or changed:
// the loudness of a media item's used range at unity gain, measured inline
// for short ranges and kept for the next call, written into the tool's
// receipt; and why a clip's sound does not play at all.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"
#include "types/clip/media.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::levels {

// Ranges longer than this are left to measure_loudness, which reads the
// whole sequence: an inline measurement would hold the tool call too long.
inline constexpr double kInlineRangeSeconds = 60.0;

// The readings of one range; absent where the meter gave none (silence).
struct Levels {
    std::optional<double> integrated_lufs;
    std::optional<double> max_momentary_lufs;
    std::optional<double> true_peak_dbtp;
    friend bool operator==(const Levels&, const Levels&) = default;
};

// The levels, or the reason they are unavailable.
struct SourceLevels {
    std::optional<Levels> levels;
    std::string unavailable;
    friend bool operator==(const SourceLevels&, const SourceLevels&) = default;
};

// The loudness of [source_in, source_out) of `media` at unity gain. Reasons:
// "the media has no audio", "the media is offline", "the used range is {:.1}
// s; levels are measured inline for ranges up to 60 s — measure_loudness
// reads the sequence", "the MLT audio runtime is not available", the
// analysis slot's timeout or closed limiter, "measurement failed: {}".
// Answers are kept per media path, id and range in whole milliseconds.
runtime::Task<SourceLevels> measure_source(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                           types::MediaItem media, double source_in, double source_out);

// Writes "levels_unavailable" with the reason, or "levels": the three
// readings plus `gain_offset_db`, each to one decimal (null when absent),
// "basis", "clip_id" when given, and "silent" true when there is neither an
// integrated nor a momentary reading.
void insert_levels(nlohmann::json& object, const SourceLevels& levels, std::string_view basis,
                   const std::optional<utils::Uuid>& clip_id, double gain_offset_db);

// Why `clip`'s sound does not play: "the clip's audio is muted", "the clip
// is disabled", "the media has no audio" (`media` the clip's item, when
// known), or, for a clip on a video lane without a paired audio lane, the
// no-audio-lane warning naming the lane. Nothing when it plays.
std::optional<std::string> silenced_reason(const types::Sequence& sequence, const types::clip::Clip& clip,
                                           const types::MediaItem* media);

// Why a clip whose volume was just set is not heard, judged by the lane it
// sits on: on an audio lane "the clip is disabled" or "the clip's audio is
// muted"; on any other lane its sound never plays, and the reason sends the
// model to `linked_audio_clip_id` when there is one. Nothing when it plays.
std::optional<std::string> silenced_reason(const types::Track& track, const types::clip::Clip& clip,
                                           const std::optional<utils::Uuid>& linked_audio_clip_id);

// "no audio lane pairs with video lane {}, so the media's sound does not
// play; place it on an audio lane to hear it"
std::string no_audio_lane_warning(std::string_view video_lane_name);

}  // namespace tavik::commands::agent_tools::levels
