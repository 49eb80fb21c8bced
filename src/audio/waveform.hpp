#pragma once
// The waveform the page draws for a media item: a list of peak levels
// (0..=1) over a source range, answered from the item's peak file when one
// exists, otherwise decoded live at 16000 Hz mono and folded as the samples
// stream in, while the peak file is built in the background. Waveform work
// gives way to program playback.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/timeline/audio_render.hpp"

namespace tavik::state {
class ProjectSession;
}
namespace tavik::mlt {
class MltRuntime;
}

namespace tavik::commands::waveform {

inline constexpr std::uint32_t DEFAULT_PEAKS_PER_SECOND = 200;
inline constexpr std::uint32_t MAX_PEAKS = 2'000'000;

// The fold of one live decode into a fixed number of peaks.
struct StreamingPeaks {
    std::vector<float> peaks;
    std::uint64_t total_samples = 0;
    std::uint64_t samples_per_peak = 1;
    std::uint64_t next_sample = 0;
    bool one_per_sample = false;

    StreamingPeaks(std::uint32_t peak_count, std::uint64_t total_samples);
    std::expected<void, mlt::MltError> push(mlt::timeline::AudioChunk chunk);
};

// What a request asks of the decode once its range was checked against the
// item: the clamped end, the peak count and the 16 kHz sample span.
struct WaveformPlan {
    double start = 0;
    double end = 0;
    std::uint32_t peak_count = 1;
    std::uint64_t first_sample = 0;
    std::uint64_t total_samples = 0;
};

// Nothing when the answer is the empty array (range outside the item,
// empty, reversed or rounding to no samples). The caller has checked that
// `source_in` is finite and not negative and `source_out` finite.
std::optional<WaveformPlan> plan_waveform(double source_in, double source_out, double duration,
                                          std::optional<std::uint32_t> max_peaks);

// The peaks of [start, end) from the item's peak file, or nothing (no file,
// too short, unreadable: the last is logged). Blocking.
std::optional<std::vector<float>> read_sidecar(const std::string& file_path, double start, double end,
                                               std::uint32_t count);

// The command (its body is with the adapter, commands/waveform_extract.cpp;
// commands/waveform.hpp registers it).
runtime::Task<Result<std::vector<float>>> extract_audio_waveform(std::shared_ptr<state::ProjectSession> session,
                                                                 std::shared_ptr<mlt::MltRuntime> runtime,
                                                                 std::string media_id, double source_in,
                                                                 double source_out,
                                                                 std::optional<std::uint32_t> max_peaks);

}  // namespace tavik::commands::waveform
