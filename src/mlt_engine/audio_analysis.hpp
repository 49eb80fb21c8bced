#pragma once
// The rendering side of every offline analysis of one media item's sound:
// the item's audio drawn through a one-clip graph as interleaved f32
// chunks, the error such work reports, how that error is recorded in the
// diagnostics, and the sample peak. The blocking calls here run on a
// blocking-pool thread; the command side (commands/audio_source) resolves
// the item, checks the range and schedules the work.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/source_spec.hpp"
#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/timeline/audio_render.hpp"
#include "types/media.hpp"

namespace tavik::mlt {
class MltRuntime;
}

namespace tavik::mlt_engine::audio_analysis {

// Every analysis of a media item renders in this format.
inline constexpr std::uint32_t kAnalysisSampleRate = 48000;
inline constexpr std::uint32_t kAnalysisChannels = 2;

// An analysis failed in MLT or could not describe its source.
class MltAudioAnalysisError {
public:
    using Kind = std::variant<mlt::MltError, MltSourceSpecError>;

    MltAudioAnalysisError(mlt::MltError error) : kind_(std::move(error)) {}        // NOLINT: implicit by design
    MltAudioAnalysisError(const MltSourceSpecError& error)  // NOLINT: implicit by design
        : kind_(std::in_place_type<MltSourceSpecError>, error) {}
    MltAudioAnalysisError(MltAudioAnalysisError&&) noexcept = default;
    MltAudioAnalysisError& operator=(MltAudioAnalysisError&&) noexcept = default;

    const mlt::MltError* mlt() const { return std::get_if<mlt::MltError>(&kind_); }
    const MltSourceSpecError* source() const { return std::get_if<MltSourceSpecError>(&kind_); }

    // The MLT error's own text, or the source error's.
    std::string message() const;

private:
    Kind kind_;
};

template <typename T>
using AnalysisResult = std::expected<T, MltAudioAnalysisError>;

// "MLT audio analysis was cancelled".
mlt::MltError analysis_cancelled();
// The invalid-audio-frame error with `reason`.
mlt::MltError invalid_audio(std::string reason);

// One media item's one-clip analysis graph (`build_audio_analysis_timeline_spec`)
// read exactly (mlt::timeline::AudioReadCursor): ranges read in order cost
// one pass over the file, a range before the last one decodes again from
// the start. Not for use from two threads at once.
class SourceAudioReader {
public:
    static AnalysisResult<SourceAudioReader> open(const mlt::MltRuntime& runtime, const types::MediaItem& item);
    // Over the analysis graph `build_audio_analysis_timeline_spec` built.
    static AnalysisResult<SourceAudioReader> open(const mlt::MltRuntime& runtime,
                                                  const mlt::timeline::TimelineSpec& contract);
    SourceAudioReader(SourceAudioReader&&) noexcept;
    SourceAudioReader& operator=(SourceAudioReader&&) noexcept;
    ~SourceAudioReader();

    // Renders `options`'s range (its `exact` is ignored), handing each chunk
    // to `callback`; the callback's first error ends the render and is returned.
    AnalysisResult<void> render(const mlt::timeline::AudioRenderOptions& options,
                                const mlt::timeline::AudioChunkCallback& callback);

private:
    struct State;
    explicit SourceAudioReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Renders `item` over `options` through a SourceAudioReader: the one an
// earlier call left where this range can go on from, else a new one. The
// reader is kept for the next call unless the range reached the item's end.
AnalysisResult<void> render_source_audio_chunks(const mlt::MltRuntime& runtime, const types::MediaItem& item,
                                                const mlt::timeline::AudioRenderOptions& options,
                                                const mlt::timeline::AudioChunkCallback& callback);

// The largest |sample| over all channels of the range in dBFS; none when
// every sample is zero. A non-finite sample fails the analysis.
AnalysisResult<std::optional<double>> analyze_source_sample_peak(const mlt::MltRuntime& runtime,
                                                                 const types::MediaItem& item,
                                                                 const mlt::timeline::AudioRenderOptions& options);

// Records an analysis outcome: succeeded; cancelled for the cancelled
// analysis; a source failure as "sourceSpecFailed", retryable exactly when
// the source is offline; other MLT failures as they classify.
void finish_audio_analysis_observation(MltOperationObservation& observation, const MltAudioAnalysisError* error);

template <typename T>
void finish_audio_analysis_observation(MltOperationObservation& observation, const AnalysisResult<T>& result) {
    finish_audio_analysis_observation(observation, result ? nullptr : &result.error());
}

}  // namespace tavik::mlt_engine::audio_analysis
