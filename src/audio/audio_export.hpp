#pragma once
// The whole audio of one media item written to a file through MLT, in one
// of two fixed forms: 16-bit stereo WAV at the item's rate (PCM proxies) or
// mono Ogg Opus at 48 kHz and 32 kbit/s (speech-to-text). Runs through the
// analysis worker frame (timed, recorded, background priority) without a
// limiter permit. The callers choose the path and handle the file after.

#include <filesystem>
#include <memory>

#include "base/error.hpp"
#include "mlt_engine/audio_analysis.hpp"
#include "runtime/runtime.hpp"
#include "tavik-mlt/timeline/export/options.hpp"
#include "types/media.hpp"

namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::mlt_engine {
class MltDiagnostics;
}

namespace tavik::commands::audio_export {

// The consumer settings of either form (the WAV rate comes from the item's
// one-clip timeline).
mlt::timeline::ExportOptions source_audio_export_options(bool wav);

// Blocking: builds, compiles and exports the item's one-clip timeline.
mlt_engine::audio_analysis::AnalysisResult<void> export_source_audio(const mlt::MltRuntime& runtime,
                                                                     const types::MediaItem& item,
                                                                     const std::filesystem::path& output, bool wav);

// export_source_audio on the blocking pool inside an `offlineAnalysis`
// operation labelled `label`.
runtime::Task<Result<void>> run_mlt_audio_export(types::MediaItem item, std::filesystem::path output,
                                                 std::shared_ptr<const mlt::MltRuntime> runtime,
                                                 std::shared_ptr<const mlt_engine::MltDiagnostics> diagnostics,
                                                 const char* label, bool wav);

}  // namespace tavik::commands::audio_export
