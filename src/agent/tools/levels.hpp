#pragma once
// The sound levels an editing tool reports for what it placed or changed:
// the loudness of a media item's used range at unity gain, measured inline
// for short ranges and kept for the next call, written into the tool's
// receipt; and why a clip's sound does not play at all.

#include <compare>
#include <cstddef>
#include <cstdint>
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

// The reason a range is not measured at all: "the media has no audio",
// "the media is offline", or the used-range reason for more than 60 s.
std::optional<std::string> precheck(const types::MediaItem& media, double source_in, double source_out);

// What a measured range is kept under: the media's id and file path (so a
// relinked item measures again) and the range in whole milliseconds.
struct LevelsKey {
    utils::Uuid media_id;
    std::string file_path;
    std::int64_t start_ms = 0;
    std::int64_t end_ms = 0;
    friend auto operator<=>(const LevelsKey&, const LevelsKey&) = default;
};

// At most this many ranges are kept; storing into a full cache empties it
// first, since an old answer is cheap to measure again.
inline constexpr std::size_t kLevelsCacheSize = 256;

LevelsKey levels_key(const types::MediaItem& media, double source_in, double source_out);
// The process-wide cache: a lookup, a store, and its size (for tests).
std::optional<Levels> cached(const LevelsKey& key);
void remember(const LevelsKey& key, const Levels& levels);
std::size_t cached_count();

// The loudness of [source_in, source_out) of `media` at unity gain: a
// precheck reason, the cached answer, or one measurement that waits at most
// 5 s for an analysis slot. Never fails otherwise: "the MLT audio runtime
// is not available", "measurement failed: {}" (the error's display text).
runtime::Task<SourceLevels> measure_source(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                           types::MediaItem media, double source_in, double source_out);

// Writes "levels" null with "levels_unavailable" (the reason, or "the clip
// is muted" when not `audible`), or "levels": the three readings plus
// `gain_offset_db`, each to one decimal (null when absent), "basis",
// "clip_id" when given, and "silent" true when there is neither an
// integrated nor a momentary reading.
void insert_levels(nlohmann::json& object, const SourceLevels& levels, bool audible, std::string_view basis,
                   const std::optional<utils::Uuid>& clip_id, double gain_offset_db);
// The same for a clip that is heard.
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
