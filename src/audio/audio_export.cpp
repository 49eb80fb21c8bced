#include "audio/audio_export.hpp"

#include <chrono>
#include <utility>

#include "audio/audio_source.hpp"
#include "mlt_engine/source_spec.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::audio_export {

namespace aa = mlt_engine::audio_analysis;

inline constexpr std::uint32_t kOpusSampleRate = 48000;

mlt::timeline::ExportOptions source_audio_export_options(bool wav) {
    mlt::timeline::ExportOptions options;
    if (wav) {
        options.container = "wav";
        options.audio_codec = "pcm_s16le";
        options.audio_channels = 2;
    } else {
        options.container = "opus";
        // libopus rather than FFmpeg's own experimental encoder, whose
        // speech at 32 kbit/s mono is noticeably worse.
        options.audio_codec = "libopus";
        options.audio_channels = 1;
        options.audio_bitrate = "32k";
        options.audio_strict = "experimental";
    }
    options.timeout = std::chrono::seconds(7200);
    return options;
}

aa::AnalysisResult<void> export_source_audio(const mlt::MltRuntime& runtime, const types::MediaItem& item,
                                             const std::filesystem::path& output, bool wav) {
    auto spec = mlt_engine::build_source_timeline_spec_at_rate(item, item.media_info.fps);
    if (!spec) return std::unexpected(aa::MltAudioAnalysisError(std::move(spec.error())));
    const auto options = source_audio_export_options(wav);
    if (!wav) spec->audio_sample_rate = kOpusSampleRate;
    auto compiled = mlt::timeline::CompiledTimeline::compile(runtime, *spec);
    if (!compiled) return std::unexpected(aa::MltAudioAnalysisError(std::move(compiled.error())));
    auto exported = compiled->export_to(output, options);
    if (!exported) return std::unexpected(aa::MltAudioAnalysisError(std::move(exported.error())));
    return {};
}

runtime::Task<Result<void>> run_mlt_audio_export(types::MediaItem item, std::filesystem::path output,
                                                 std::shared_ptr<const mlt::MltRuntime> runtime,
                                                 std::shared_ptr<const mlt_engine::MltDiagnostics> diagnostics,
                                                 const char* label, bool wav) {
    auto work = [item = std::move(item), output = std::move(output), wav](const mlt::MltRuntime& mlt) {
        return export_source_audio(mlt, item, output, wav);
    };
    co_return co_await audio_source::run_mlt_audio_analysis<void>(std::move(runtime), std::move(diagnostics), label,
                                                                  std::move(work));
}

}  // namespace tavik::commands::audio_export
