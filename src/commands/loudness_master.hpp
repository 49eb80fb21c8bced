#pragma once
// A rendered program file (a master) moved by one constant gain so that it
// meets a named loudness target without passing the target's true-peak
// ceiling, written as a new file beside nothing else it touches.

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "tavik-mlt/timeline/export/options.hpp"
#include "types/export/loudness.hpp"
#include "types/media.hpp"
#include "utils/json/json.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::loudness_master {

struct MasterLoudnessResult {
    double target_lufs = 0;
    double target_tp = 0;
    double measured_input_lufs = 0;
    double measured_input_tp = 0;
};

// min(target − integrated, ceiling − true peak) in dB; EditRejected "master
// loudness readings must be finite" for a reading that is not.
Result<double> normalization_gain_db(const types::export_::MasterLoudnessTarget& target, double integrated_lufs,
                                     double true_peak_dbtp);

// The container from the output's extension, the input's video and audio
// codecs kept in kind (HEVC, ProRes, H.264; PCM, FLAC, ALAC, else AAC) where
// the container holds them (WebM: VP9 and Opus; MP4: AAC for PCM), no video
// stream for an input without a picture.
mlt::timeline::ExportOptions normalized_export_options(const types::MediaItem& item,
                                                       const std::filesystem::path& output);

// The output extensions a master may have: none, or mp4, m4a, m4v, mov,
// mkv, webm in any case. EditRejected "unsupported master output extension:
// {ext}" otherwise.
Result<void> check_output_extension(const std::filesystem::path& output);

// The sibling the export writes before it takes the output's name:
// ".{stem}.{uuid}.partial.{ext}" (".{name}.{uuid}.partial" without an
// extension).
std::filesystem::path partial_sibling(const std::filesystem::path& output);

// Measures `input`, then writes the corrected file to `output`. The output
// appears only complete: a failure leaves whatever was there untouched.
runtime::Task<Result<MasterLoudnessResult>> normalize_master_file(std::shared_ptr<state::app::AppState> state,
                                                                  std::shared_ptr<const mlt::MltRuntime> runtime,
                                                                  std::string input, std::string output,
                                                                  std::string target);

// Binds `normalize_master_loudness`.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::loudness_master

template <>
struct tavik::json::Codec<tavik::commands::loudness_master::MasterLoudnessResult>
    : tavik::json::Record<tavik::commands::loudness_master::MasterLoudnessResult, "MasterLoudnessResult"> {
    using T = tavik::commands::loudness_master::MasterLoudnessResult;
    static constexpr auto fields =
        std::tuple{field<"target_lufs">(&T::target_lufs), field<"target_tp">(&T::target_tp),
                   field<"measured_input_lufs">(&T::measured_input_lufs),
                   field<"measured_input_tp">(&T::measured_input_tp)};
};

// Compiled once, in loudness_master.cpp.
TAVIK_JSON_EXTERN(tavik::commands::loudness_master::MasterLoudnessResult);
