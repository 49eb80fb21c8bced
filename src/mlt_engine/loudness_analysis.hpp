#pragma once
// EBU R128 / ITU-R BS.1770 loudness of rendered audio at 48 kHz stereo:
// momentary, short-term and integrated loudness, loudness range and true
// peak, with a snapshot after every 100 ms of audio, and the drivers that
// feed it from a media item or a compiled timeline. Readings at or below
// the absolute gate (-70 LUFS) and zero peaks are absent, never numbers.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "mlt_engine/audio_analysis.hpp"
#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/timeline/audio_render.hpp"
#include "types/media.hpp"

namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::mlt::timeline {
class CompiledTimeline;
}

namespace tavik::mlt_engine::loudness_analysis {

struct LoudnessAnalysisSnapshot {
    std::optional<double> momentary_lufs;
    std::optional<double> short_term_lufs;
    std::optional<double> integrated_lufs;
    std::optional<double> lra;
    // The peak of the audio fed since the previous snapshot, in dB.
    std::optional<double> true_peak_dbfs;
    double position_secs = 0.0;  // audio analysed since the range's start
};

struct LoudnessAnalysisReport {
    std::optional<double> integrated_lufs;
    std::optional<double> true_peak_dbtp;  // the whole analysis, all channels
    std::optional<double> lra;
    std::optional<double> max_momentary_lufs;
};

using SnapshotCallback = std::function<void(const LoudnessAnalysisSnapshot&)>;

// The true peak of 48 kHz stereo audio read as the EBU R128 meter reads it:
// four times oversampled through the meter's own 49-tap windowed-sinc filter
// with the same arithmetic (products of the samples and the taps summed in
// double, each oversampled value rounded to float), together with the sample
// peak. Its readings equal the meter's to the last bit at a fraction of the
// cost, which the pipelined analyser's peak threads depend on.
class TruePeakMeter {
public:
    // The frames before the current one the oversampling filter reads.
    static constexpr std::size_t kHistoryFrames = 12;

    TruePeakMeter();

    // Feeds `frames` interleaved stereo frames that continue the previous
    // feed; answers the largest true or sample peak of them over both
    // channels, as a linear amplitude (0 for no frames).
    double add(const float* samples, std::size_t frames);
    // Starts over as if the last frames of `samples` (silence before them
    // when there are fewer than the history) had just been fed, measuring
    // nothing.
    void prime(const float* samples, std::size_t frames);
    // The largest reading of `add` so far.
    double peak() const { return peak_; }

private:
    std::vector<float> buffer_;  // the history, then the frames being fed
    double peak_ = 0.0;
};

// One analysis; belongs to one thread for its life and is not reused after
// a failure.
class LoudnessAnalyzer {
public:
    // Fails unless the options ask for 48000 Hz / 2 channels.
    static std::expected<LoudnessAnalyzer, mlt::MltError> create(const mlt::timeline::AudioRenderOptions& options);

    LoudnessAnalyzer(LoudnessAnalyzer&& other) noexcept;
    LoudnessAnalyzer& operator=(LoudnessAnalyzer&& other) noexcept;
    LoudnessAnalyzer(const LoudnessAnalyzer&) = delete;
    LoudnessAnalyzer& operator=(const LoudnessAnalyzer&) = delete;
    ~LoudnessAnalyzer();

    // Feeds one chunk, which must continue exactly where the previous one
    // ended, in the analyser's format, with finite samples; `on_snapshot`
    // receives the snapshot of every 100 ms boundary the chunk crosses.
    std::expected<void, mlt::MltError> push_chunk(mlt::timeline::AudioChunk chunk,
                                                  const SnapshotCallback& on_snapshot);
    std::expected<LoudnessAnalysisSnapshot, mlt::MltError> snapshot() const;
    std::expected<LoudnessAnalysisReport, mlt::MltError> report();

    std::uint64_t next_frame() const { return next_frame_; }
    std::optional<double> max_momentary_lufs() const { return max_momentary_lufs_; }

private:
    struct Meter;
    explicit LoudnessAnalyzer(std::unique_ptr<Meter> meter);

    std::unique_ptr<Meter> meter_;
    std::optional<double> max_momentary_lufs_;
    std::uint64_t snapshot_interval_frames_ = audio_analysis::kAnalysisSampleRate / 10;
    std::uint64_t next_frame_ = 0;
    std::uint32_t sample_rate_ = audio_analysis::kAnalysisSampleRate;
    std::uint32_t channels_ = audio_analysis::kAnalysisChannels;
};

// The same analysis with its metering spread over helper threads, for the
// drivers below: the loudness meter runs on one thread, and the oversampled
// true peak, by far the dearer half, on others, one chunk at a time. The
// oversampling filter remembers only a few frames, so a chunk's peak meter is
// first fed the frames that came before it and then measures the chunk
// exactly as one meter fed the whole range would: the readings equal
// `LoudnessAnalyzer`'s. A snapshot reaches the callback on the caller's
// thread, in order, once both halves of its chunk are measured; `finish` and
// `drain` wait for the rest. The helpers are joined when the analyser goes.
class PipelinedLoudnessAnalyzer {
public:
    // Fails unless the options ask for 48000 Hz / 2 channels.
    static std::expected<std::unique_ptr<PipelinedLoudnessAnalyzer>, mlt::MltError> create(
        const mlt::timeline::AudioRenderOptions& options);

    PipelinedLoudnessAnalyzer(const PipelinedLoudnessAnalyzer&) = delete;
    PipelinedLoudnessAnalyzer& operator=(const PipelinedLoudnessAnalyzer&) = delete;
    ~PipelinedLoudnessAnalyzer();

    // Checks the chunk as `LoudnessAnalyzer::push_chunk` does and queues it,
    // waiting while too many chunks are in flight; hands on the snapshots
    // that are complete.
    std::expected<void, mlt::MltError> push_chunk(mlt::timeline::AudioChunk chunk,
                                                  const SnapshotCallback& on_snapshot);
    // Waits for every queued chunk, hands on their snapshots and reports.
    std::expected<LoudnessAnalysisReport, mlt::MltError> finish(const SnapshotCallback& on_snapshot);
    // Waits for every queued chunk and hands on their snapshots: what a
    // failed rendering had analysed before it stopped.
    void drain(const SnapshotCallback& on_snapshot);

private:
    struct Pipeline;
    explicit PipelinedLoudnessAnalyzer(std::unique_ptr<Pipeline> pipeline);
    std::unique_ptr<Pipeline> pipeline_;
};

// The loudness of a range of a media item. Blocking.
audio_analysis::AnalysisResult<LoudnessAnalysisReport> analyze_source_loudness(
    const mlt::MltRuntime& runtime, const types::MediaItem& item, const mlt::timeline::AudioRenderOptions& options);

// The same, stopping with the cancelled analysis once `cancel` is set (read
// before each chunk), and handing every snapshot to `on_snapshot`.
audio_analysis::AnalysisResult<LoudnessAnalysisReport> analyze_source_loudness_controlled(
    const mlt::MltRuntime& runtime, const types::MediaItem& item, const mlt::timeline::AudioRenderOptions& options,
    std::shared_ptr<const std::atomic<bool>> cancel, const SnapshotCallback& on_snapshot);

// The loudness of a range of a compiled sequence: `is_cancelled` is asked
// before each chunk (true ends it with the cancelled export), `progress`
// gets the fraction rendered, then 1 after the last chunk. Blocking.
std::expected<LoudnessAnalysisReport, mlt::MltError> analyze_compiled_timeline_loudness_observed(
    mlt::timeline::CompiledTimeline& timeline, const mlt::timeline::AudioRenderOptions& options,
    const std::function<bool()>& is_cancelled, const std::function<void(float)>& progress,
    const SnapshotCallback& on_snapshot);
std::expected<LoudnessAnalysisReport, mlt::MltError> analyze_compiled_timeline_loudness_controlled(
    mlt::timeline::CompiledTimeline& timeline, const mlt::timeline::AudioRenderOptions& options,
    const std::function<bool()>& is_cancelled, const std::function<void(float)>& progress);

}  // namespace tavik::mlt_engine::loudness_analysis
