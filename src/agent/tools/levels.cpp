#include "agent/tools/levels.hpp"

#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "agent/tools/tools_av_link.hpp"
#include "audio/audio_source.hpp"
#include "commands/loudness.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::commands::agent_tools::levels {

namespace {

using LevelsKey = std::tuple<std::string, utils::Uuid, std::int64_t, std::int64_t>;

// Bounded: a long session measures many ranges, and an old answer is cheap
// to measure again.
constexpr std::size_t kLevelsCacheSize = 512;

struct LevelsCache {
    std::mutex lock;
    std::map<LevelsKey, SourceLevels> answers;
};

LevelsCache& levels_cache() {
    static LevelsCache* const cache = new LevelsCache();
    return *cache;
}

std::int64_t whole_ms(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1000.0)); }

SourceLevels unavailable(std::string reason) { return SourceLevels{std::nullopt, std::move(reason)}; }

// The limiter's own words are the reason; anything else failed measuring.
std::string measurement_failure(const TavikError& error) {
    const std::string text = error.to_string();
    for (std::string_view known : {std::string_view(audio_source::kMeasureClipLoudness.timeout_message),
                                   std::string_view(audio_source::kMeasureClipLoudness.closed_message)}) {
        if (!known.empty() && text.find(known) != std::string::npos) return std::string(known);
    }
    return "measurement failed: " + text;
}

nlohmann::json one_decimal(std::optional<double> value, double offset) {
    if (!value || !std::isfinite(*value)) return nullptr;
    return std::round((*value + offset) * 10.0) / 10.0;
}

}  // namespace

std::string no_audio_lane_warning(std::string_view video_lane_name) {
    return fmt::format(
        "no audio lane pairs with video lane {}, so the media's sound does not play; place it on an audio lane to "
        "hear it",
        video_lane_name);
}

runtime::Task<SourceLevels> measure_source(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                           types::MediaItem media, double source_in, double source_out) {
    if (!media.media_info.has_audio) co_return unavailable("the media has no audio");
    if (media.is_offline) co_return unavailable("the media is offline");
    const double length = source_out - source_in;
    if (length > kInlineRangeSeconds) {
        co_return unavailable(fmt::format("the used range is {:.1f} s; levels are measured inline for ranges up to "
                                          "60 s \u2014 measure_loudness reads the sequence",
                                          length));
    }
    const LevelsKey key{media.file_path, media.id, whole_ms(source_in), whole_ms(source_out)};
    {
        auto& cache = levels_cache();
        std::lock_guard guard(cache.lock);
        if (auto found = cache.answers.find(key); found != cache.answers.end()) co_return found->second;
    }
    std::shared_ptr<const mlt::MltRuntime> runtime = app.managed().get<mlt::MltRuntime>();
    if (!runtime) co_return unavailable("the MLT audio runtime is not available");
    auto measuring = loudness::measure_media_range(state, std::move(runtime), media.id.to_string(), source_in,
                                                   source_out);
    Result<loudness::LoudnessMeasurement> measured = co_await std::move(measuring);
    if (!measured) co_return unavailable(measurement_failure(measured.error()));
    SourceLevels answer{Levels{measured->integrated_lufs, measured->max_momentary_lufs, measured->true_peak_dbfs}, {}};
    auto& cache = levels_cache();
    std::lock_guard guard(cache.lock);
    if (cache.answers.size() >= kLevelsCacheSize) cache.answers.clear();
    cache.answers.insert_or_assign(key, answer);
    co_return answer;
}

void insert_levels(nlohmann::json& object, const SourceLevels& levels, std::string_view basis,
                   const std::optional<utils::Uuid>& clip_id, double gain_offset_db) {
    if (!levels.levels) {
        object["levels_unavailable"] = levels.unavailable;
        return;
    }
    const Levels& read = *levels.levels;
    nlohmann::json entry = nlohmann::json::object();
    entry["integrated_lufs"] = one_decimal(read.integrated_lufs, gain_offset_db);
    entry["max_momentary_lufs"] = one_decimal(read.max_momentary_lufs, gain_offset_db);
    entry["true_peak_dbtp"] = one_decimal(read.true_peak_dbtp, gain_offset_db);
    entry["basis"] = std::string(basis);
    if (clip_id) entry["clip_id"] = clip_id->to_string();
    if (!read.integrated_lufs && !read.max_momentary_lufs) entry["silent"] = true;
    object["levels"] = std::move(entry);
}

std::optional<std::string> silenced_reason(const types::Sequence& sequence, const types::clip::Clip& clip,
                                           const types::MediaItem* media) {
    if (clip.audio_muted) return "the clip's audio is muted";
    if (!clip.is_enabled) return "the clip is disabled";
    if (media != nullptr && !media->media_info.has_audio) return "the media has no audio";
    for (const types::Track& track : sequence.tracks) {
        if (track.id != clip.track_id || track.track_type != types::TrackType::Video) continue;
        if (clip.linked_clip_id && clip.is_linked) return std::nullopt;  // the partner carries the sound
        if (!tools_av_link::corresponding_audio_track(sequence, track)) return no_audio_lane_warning(track.name);
    }
    return std::nullopt;
}

std::optional<std::string> silenced_reason(const types::Track& track, const types::clip::Clip& clip,
                                           const std::optional<utils::Uuid>& linked_audio_clip_id) {
    if (track.track_type == types::TrackType::Audio) {
        if (!clip.is_enabled) return "the clip is disabled";
        if (clip.audio_muted) return "the clip's audio is muted";
        return std::nullopt;
    }
    if (linked_audio_clip_id) {
        return fmt::format(
            "the clip is on video lane {}, whose sound does not play; its sound plays from linked audio clip {} "
            "\u2014 set that clip's volume",
            track.name, linked_audio_clip_id->to_string());
    }
    return fmt::format("the clip is on video lane {}, whose sound does not play, and no audio clip is linked to it",
                       track.name);
}

}  // namespace tavik::commands::agent_tools::levels
