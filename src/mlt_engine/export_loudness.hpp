#pragma once
// Loudness-normalised export: the program is measured unchanged, a plain
// gain is used when it reaches the target without passing the ceiling, and
// otherwise up to three measured passes with a master limiter look for the
// gain and ceiling closest to the target. Normalisation never fails an
// export: when it cannot be done the graph is compiled unchanged and the
// report says why. Only a cancellation or the final compile fail the call.

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "mlt_engine/export/output_lut.hpp"
#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/timeline/export/options.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/export/loudness.hpp"

namespace tavik::mlt {
class MltRuntime;
}

namespace tavik::mlt_engine::export_loudness {

using CancelCheck = std::function<bool()>;
using ProgressSink = std::function<void(float)>;

struct LoudnessMeasurement {
    std::optional<double> integrated_lufs;
    std::optional<double> true_peak_dbtp;
};

struct LoudnessPlan {
    enum class Kind { Gain, GainWithLimiter, Skipped };
    Kind kind = Kind::Skipped;
    double gain_db = 0.0;
    double limiter_ceiling_db = 0.0;
    std::optional<double> delivered_lufs;
    std::optional<double> delivered_true_peak_dbtp;
    bool peak_measured = false;
    std::uint32_t limited_passes = 0;
    std::string skip_reason;
};

// The analysis window in frames: the options' range, else the whole
// explicit duration; a range outside the contract is an error.
std::expected<std::pair<std::uint32_t, std::uint32_t>, mlt::MltError> analysis_window(
    const mlt::timeline::TimelineSpec& spec, const mlt::timeline::ExportOptions& options);

// The contract compiled plainly, with the master limiter at `ceiling_db`
// (100 ms release), measured over `window` at 48 kHz stereo.
std::expected<LoudnessMeasurement, mlt::MltError> measure(const mlt::MltRuntime& runtime,
                                                          const mlt::timeline::TimelineSpec& spec,
                                                          std::pair<std::uint32_t, std::uint32_t> window,
                                                          const CancelCheck& cancelled,
                                                          const ProgressSink& progress,
                                                          std::optional<double> ceiling_db);

// The lossless outputs keep the configured ceiling; every other one gets 1 dB
// of headroom for the encoder.
bool is_lossless_audio(const std::optional<std::string>& audio_codec);

struct NormalizedExport {
    mlt::timeline::CompiledTimeline timeline;
    types::export_::ExportLoudnessReport report;
};

// `spec`'s master volume is left scaled by the applied gain when the export
// is normalised, and as it came otherwise.
std::expected<NormalizedExport, mlt::MltError> compile_loudness_normalized_export_reported(
    const mlt::MltRuntime& runtime, mlt::timeline::TimelineSpec& spec,
    const std::optional<export_::OutputLutSpec>& output_lut, const mlt::timeline::ExportOptions& options,
    const types::export_::MasterLoudnessTarget& target, const CancelCheck& cancelled,
    const ProgressSink& progress);

}  // namespace tavik::mlt_engine::export_loudness
