#include "agent/tools/levels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "agent/tools/tools_av_link.hpp"
#include "audio/audio_source.hpp"
#include "mlt_engine/loudness_analysis.hpp"
#include "utils/utf8.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::commands::agent_tools::levels {

namespace {

namespace as = audio_source;
namespace la = mlt_engine::loudness_analysis;

struct LevelsCache {
    std::mutex lock;
    std::map<LevelsKey, Levels> answers;
};

LevelsCache& levels_cache() {
    static LevelsCache* const cache = new LevelsCache();
    return *cache;
}

// Halves away from zero.
std::int64_t whole_ms(double seconds) {
    const double ms = std::round(seconds * 1000.0);
    if (!std::isfinite(ms)) return 0;
    return static_cast<std::int64_t>(std::clamp(ms, -9.0e18, 9.0e18));
}

SourceLevels unavailable(std::string reason) { return SourceLevels{std::nullopt, std::move(reason)}; }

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

std::optional<std::string> precheck(const types::MediaItem& media, double source_in, double source_out) {
    if (!media.media_info.has_audio) return "the media has no audio";
    if (media.is_offline) return "the media is offline";
    const double length = source_out - source_in;
    if (length > kInlineRangeSeconds) {
        return fmt::format("the used range is {:.1f} s; levels are measured inline for ranges up to {:.0f} s \u2014 "
                           "measure_loudness reads the sequence",
                           length, kInlineRangeSeconds);
    }
    return std::nullopt;
}

LevelsKey levels_key(const types::MediaItem& media, double source_in, double source_out) {
    return LevelsKey{media.id, utils::lossy_utf8(media.file_path), whole_ms(source_in), whole_ms(source_out)};
}

std::optional<Levels> cached(const LevelsKey& key) {
    auto& cache = levels_cache();
    std::lock_guard guard(cache.lock);
    if (auto found = cache.answers.find(key); found != cache.answers.end()) return found->second;
    return std::nullopt;
}

void remember(const LevelsKey& key, const Levels& levels) {
    auto& cache = levels_cache();
    std::lock_guard guard(cache.lock);
    if (cache.answers.size() >= kLevelsCacheSize) cache.answers.clear();
    cache.answers.insert_or_assign(key, levels);
}

std::size_t cached_count() {
    auto& cache = levels_cache();
    std::lock_guard guard(cache.lock);
    return cache.answers.size();
}

runtime::Task<SourceLevels> measure_source(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                           types::MediaItem media, double source_in, double source_out) {
    if (auto reason = precheck(media, source_in, source_out)) co_return unavailable(std::move(*reason));
    const LevelsKey key = levels_key(media, source_in, source_out);
    if (auto hit = cached(key)) co_return SourceLevels{*hit, {}};
    std::shared_ptr<const mlt::MltRuntime> runtime = app.managed().get<mlt::MltRuntime>();
    if (!runtime || !state) co_return unavailable("the MLT audio runtime is not available");
    // A reversed range is refused, never widened to the whole file: inline
    // levels stay within their 60 s.
    auto options = as::source_analysis_options(media, false, source_in, source_out);
    if (!options) co_return unavailable("measurement failed: " + options.error().to_string());
    // A short wait: the calling tool has already done its work and only
    // reports levels, so a busy limiter gives up the levels, not the call.
    auto permitting = as::take_analysis_permit(state->render.render_slots, as::kAgentClipLevel);
    auto permit = co_await std::move(permitting);
    if (!permit) co_return unavailable("measurement failed: " + permit.error().to_string());
    auto work = [item = media, options = *options](const mlt::MltRuntime& mlt) {
        return la::analyze_source_loudness(mlt, item, options);
    };
    auto measuring = as::run_mlt_audio_analysis<la::LoudnessAnalysisReport>(
        std::move(runtime), state->session.mlt_diagnostics, as::kAgentClipLevel.label, std::move(work));
    Result<la::LoudnessAnalysisReport> report = co_await std::move(measuring);
    permit->release();
    if (!report) co_return unavailable("measurement failed: " + report.error().to_string());
    const Levels levels{report->integrated_lufs, report->max_momentary_lufs, report->true_peak_dbtp};
    remember(key, levels);
    co_return SourceLevels{levels, {}};
}

void insert_levels(nlohmann::json& object, const SourceLevels& levels, bool audible, std::string_view basis,
                   const std::optional<utils::Uuid>& clip_id, double gain_offset_db) {
    if (!levels.levels || !audible) {
        object["levels"] = nullptr;
        object["levels_unavailable"] = !levels.levels ? levels.unavailable : std::string("the clip is muted");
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

void insert_levels(nlohmann::json& object, const SourceLevels& levels, std::string_view basis,
                   const std::optional<utils::Uuid>& clip_id, double gain_offset_db) {
    insert_levels(object, levels, true, basis, clip_id, gain_offset_db);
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
