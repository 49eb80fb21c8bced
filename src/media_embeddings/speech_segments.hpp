#pragma once
// Speech segments by audio energy: the cheap detector behind the page's
// speech tools and the agent's automatic cuts. No model runs; a media
// item's sound is rendered at 16 kHz mono through MLT and cut into hops of a
// few milliseconds, and runs of hops at or above a level threshold become
// segments, with short silences inside speech bridged and blips dropped.
//
//   auto analyzer = SpeechStreamAnalyzer::create(config);  // config validated
//   render_source_audio_chunks(runtime, item, {in, out, 16000, 1},
//                              [&](AudioChunk c) { return analyzer->push(c); });
//   std::vector<SpeechSegment> speech = analyzer->finish();
//
// The detector is fed chunk by chunk as they are rendered, so a long range
// never holds its audio in memory, and does no allocation per sample.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "edit/speech_segments.hpp"
#include "runtime/runtime.hpp"
#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/timeline/audio_render.hpp"
#include "types/media.hpp"
#include "utils/json/json.hpp"

namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::mlt_engine {
class MltDiagnostics;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::speech_segments {

// The detector's only input format: what it needs and nothing more.
inline constexpr std::uint32_t kSpeechSampleRate = 16000;

// A caller's tuning; every value absent or null takes its default.
struct SpeechDetectionParams {
    std::optional<std::uint32_t> hop_ms;
    std::optional<double> threshold_dbfs;
    std::optional<std::uint32_t> min_gap_ms;
    std::optional<std::uint32_t> min_segment_ms;
};

// The settings of one analysis.
struct AnalysisConfig {
    // A hop is voiced when its RMS level is at least this.
    double threshold_dbfs = -35.0;
    // Source time of the first sample fed: segment times are source times.
    double offset_secs = 0.0;
    std::uint32_t hop_ms = 20;
    // Silences up to this long inside speech are bridged.
    std::uint32_t min_gap_ms = 400;
    // Shorter segments are dropped.
    std::uint32_t min_segment_ms = 120;

    // The defaults overlaid with whatever `params` gives.
    static AnalysisConfig from_params(const std::optional<SpeechDetectionParams>& params, double offset_secs);

    // This config, or EditRejected naming the first setting out of range
    // (hop, then threshold, then gap and minimum length).
    Result<AnalysisConfig> validate() const;
};

// A streaming detector over consecutive 16 kHz mono chunks. One analysis,
// one thread.
class SpeechStreamAnalyzer {
public:
    // Fails, as an invalid audio frame, for a hop of no samples or one
    // beyond what a sample count can hold.
    static std::expected<SpeechStreamAnalyzer, mlt::MltError> create(AnalysisConfig config);

    // Consumes one chunk; a chunk out of order or in another format, or a
    // non-finite sample, fails as an invalid audio frame and should end the
    // render. The samples of an unfinished hop wait for the next chunk.
    std::expected<void, mlt::MltError> push(const mlt::timeline::AudioChunk& chunk);

    // Closes what is open and hands out the segments in time order. A final
    // partial hop is not evaluated.
    std::vector<SpeechSegment> finish();

private:
    // A stretch of voiced hops, in samples since the first one fed so that
    // gaps and lengths compare exactly, whatever the range's offset.
    struct Run {
        std::uint64_t start = 0;
        std::uint64_t end = 0;
        double peak = 0;
    };

    explicit SpeechStreamAnalyzer(AnalysisConfig config);
    void complete_hop();
    void close_run();
    void emit_if_long_enough(const Run& run);
    double seconds_at(std::uint64_t sample) const;

    AnalysisConfig config_;
    std::optional<Run> current_;
    // The last closed run, waiting to learn whether the next one joins it.
    std::optional<Run> held_;
    std::vector<SpeechSegment> segments_;
    double hop_sum_ = 0.0;
    std::uint64_t consumed_ = 0;
    std::uint32_t hop_length_ = 0;
    std::uint32_t hop_count_ = 0;
    std::uint64_t gap_samples_ = 0;
    std::uint64_t min_segment_samples_ = 0;
};

// The page's analysis of one project item over [source_in, source_out):
// [] for an item without audio or a range that misses the media, the
// range refused unless finite with a start that is not negative, the end
// cut to the media's duration. Both entries render on a blocking thread, as
// an active audio-analysis session inside a diagnostics operation of their
// own name; a failed analysis is PlaybackError "MLT speech analysis failed:
// {error}", a blocking task that dies Internal with the entry's own text.
runtime::Task<Result<std::vector<SpeechSegment>>> analyze_item_speech(
    std::shared_ptr<const mlt::MltRuntime> runtime, std::shared_ptr<const mlt_engine::MltDiagnostics> diagnostics,
    types::MediaItem item, double source_in, double source_out, std::optional<SpeechDetectionParams> params);

// The agent tools' analysis, naming the media by its file path in the
// window's project: [] at once when `gate` is false, [] for a range that is
// not finite, starts below 0 or is empty once cut to the media;
// MediaNotFound with the path when no item has that file.
runtime::Task<Result<std::vector<SpeechSegment>>> detect_speech_in_slice(
    std::shared_ptr<state::app::AppState> state, std::shared_ptr<const mlt::MltRuntime> runtime,
    std::shared_ptr<const mlt_engine::MltDiagnostics> diagnostics, std::string file_path, double slice_start,
    double slice_end, std::optional<SpeechDetectionParams> params, bool gate);

}  // namespace tavik::commands::speech_segments

template <>
struct tavik::json::Codec<tavik::commands::speech_segments::SpeechDetectionParams>
    : tavik::json::Record<tavik::commands::speech_segments::SpeechDetectionParams, "SpeechDetectionParams"> {
    using P = tavik::commands::speech_segments::SpeechDetectionParams;
    static constexpr auto fields = std::tuple{
        field<"hop_ms">(&P::hop_ms),
        field<"threshold_dbfs">(&P::threshold_dbfs),
        field<"min_gap_ms">(&P::min_gap_ms),
        field<"min_segment_ms">(&P::min_segment_ms),
    };
};

// Compiled once, in speech_segments.cpp.
TAVIK_JSON_EXTERN(tavik::commands::speech_segments::SpeechDetectionParams);
