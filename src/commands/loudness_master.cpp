#include "commands/loudness_master.hpp"
#include "utils/json/value.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <system_error>
#include <utility>

#include "audio/audio_source.hpp"
#include "generation/v2v_mlt.hpp"
#include "ipc/bind.hpp"
#include "mlt_engine/loudness_analysis.hpp"
#include "mlt_engine/source_spec.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/text.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::loudness_master {

namespace fs = std::filesystem;
namespace tl = mlt::timeline;
namespace la = mlt_engine::loudness_analysis;

namespace {

constexpr const char* kApplyLabel = "normalizeMasterApply";

// The extension without its dot, as written; empty when there is none.
std::string extension_of(const fs::path& path) {
    const std::string ext = path.extension().string();
    return ext.empty() ? ext : ext.substr(1);
}

std::string lower_extension(const fs::path& path) { return utils::ascii_lower(extension_of(path)); }

TavikError playback_error(std::string text) { return TavikError(error_kind::PlaybackError{std::move(text)}); }

}  // namespace

Result<double> normalization_gain_db(const types::export_::MasterLoudnessTarget& target, double integrated_lufs,
                                     double true_peak_dbtp) {
    if (!std::isfinite(integrated_lufs) || !std::isfinite(true_peak_dbtp)) {
        return std::unexpected(TavikError::edit_rejected("master loudness readings must be finite"));
    }
    return std::min(target.target_lufs - integrated_lufs, target.true_peak_ceiling_dbtp - true_peak_dbtp);
}

tl::ExportOptions normalized_export_options(const types::MediaItem& item, const fs::path& output) {
    const std::string ext = lower_extension(output);
    tl::ExportOptions options;
    options.container = ext == "mov" ? "mov" : ext == "mkv" ? "matroska" : ext == "webm" ? "webm" : "mp4";
    const std::string video = utils::ascii_lower(item.media_info.codec_video);
    // The platform's hardware encoders are not here; the software encoders
    // of the same formats take their place.
    if (video == "hevc" || video == "h265") {
        options.video_codec = "libx265";
    } else if (video.starts_with("prores")) {
        options.video_codec = "prores_ks";
    } else {
        options.video_codec = "libx264";
    }
    options.pixel_format = "yuv420p";
    const std::string audio = utils::ascii_lower(item.media_info.codec_audio);
    if (audio.starts_with("pcm_") || audio == "flac" || audio == "alac") {
        options.audio_codec = audio;
    } else {
        options.audio_codec = "aac";
        options.audio_bitrate = "192k";
    }
    // A container that cannot hold the codecs kept above would fail only
    // once the encoder starts, after the whole measurement: WebM takes VP9
    // and Opus alone, and MP4 holds no PCM.
    if (ext == "webm") {
        options.video_codec = "libvpx-vp9";
        options.audio_codec = "libopus";
        options.audio_bitrate = "192k";
    } else if (options.container == "mp4" && options.audio_codec->starts_with("pcm_")) {
        options.audio_codec = "aac";
        options.audio_bitrate = "192k";
    }
    options.faststart = ext == "mp4" || ext == "mov";
    options.audio_only = item.media_info.width == 0 || item.media_info.height == 0;
    options.timeout = std::chrono::seconds(86400);
    return options;
}

Result<void> check_output_extension(const fs::path& output) {
    const std::string ext = lower_extension(output);
    for (const char* allowed : {"", "mp4", "m4a", "m4v", "mov", "mkv", "webm"}) {
        if (ext == allowed) return {};
    }
    return std::unexpected(TavikError::edit_rejected("unsupported master output extension: " + extension_of(output)));
}

fs::path partial_sibling(const fs::path& output) {
    const std::string ext = extension_of(output);
    const std::string id = utils::Uuid::v4().to_string();
    std::string name = "." + (ext.empty() ? output.filename().string() : output.stem().string()) + "." + id + ".partial";
    if (!ext.empty()) name += "." + ext;
    return output.parent_path() / name;
}

namespace {

// Claims a fresh sibling, renders into it and renames it over the output;
// the sibling is removed on every failure. Blocking.
Result<void> write_master(const mlt::MltRuntime& runtime, const mlt_engine::MltDiagnostics& diagnostics,
                          const tl::TimelineSpec& spec, const tl::ExportOptions& options, const fs::path& output) {
    const fs::path partial = partial_sibling(output);
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(TavikError::from_io(std::error_code(errno, std::generic_category())));
    ::close(fd);
    const auto rendered = v2v_mlt::compile_and_export(runtime, diagnostics, spec, options, partial, kApplyLabel);
    std::error_code ec;
    if (!rendered) {
        fs::remove(partial, ec);
        return std::unexpected(playback_error("MLT master normalization failed: " + rendered.error().message()));
    }
    fs::rename(partial, output, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        return std::unexpected(TavikError::from_io(ec));
    }
    return {};
}

}  // namespace

runtime::Task<Result<MasterLoudnessResult>> normalize_master_file(std::shared_ptr<state::app::AppState> state,
                                                                  std::shared_ptr<const mlt::MltRuntime> runtime,
                                                                  std::string input, std::string output,
                                                                  std::string target_label) {
    const auto target = types::export_::MasterLoudnessTarget::from_label(target_label);
    if (!target) co_return std::unexpected(TavikError::edit_rejected("unknown loudness target: " + target_label));
    const bool same = co_await runtime::spawn_blocking([&input, &output] { return mlt::same_path(input, output); });
    if (same) co_return std::unexpected(TavikError::edit_rejected("master loudness output must differ from its input"));
    if (auto ext = check_output_extension(output); !ext) co_return std::unexpected(std::move(ext.error()));
    auto item = co_await v2v_mlt::load_v2v_source(runtime, input);
    if (!item) co_return std::unexpected(std::move(item.error()));
    if (!item->media_info.has_audio) {
        co_return std::unexpected(TavikError::edit_rejected("rendered program has no audio to normalize"));
    }
    tl::ExportOptions options = normalized_export_options(*item, output);
    auto range = audio_source::source_analysis_options(*item, false, 0, item->media_info.duration);
    if (!range) co_return std::unexpected(std::move(range.error()));

    auto measure = [item = *item, range = *range](const mlt::MltRuntime& mlt) {
        return la::analyze_source_loudness(mlt, item, range);
    };
    auto report = co_await audio_source::run_mlt_audio_analysis<la::LoudnessAnalysisReport>(
        runtime, state->session.mlt_diagnostics, audio_source::kNormalizeMasterMeasureLabel, std::move(measure));
    if (!report) co_return std::unexpected(std::move(report.error()));
    if (!report->integrated_lufs) {
        co_return std::unexpected(
            TavikError::edit_rejected("loudness measurement produced no usable reading (silent program)"));
    }
    if (!report->true_peak_dbtp) {
        co_return std::unexpected(
            TavikError::edit_rejected("true-peak measurement produced no usable reading (silent program)"));
    }
    auto gain = normalization_gain_db(*target, *report->integrated_lufs, *report->true_peak_dbtp);
    if (!gain) co_return std::unexpected(std::move(gain.error()));

    auto spec = mlt_engine::build_source_timeline_spec_at_rate(*item, item->media_info.fps);
    if (!spec) co_return std::unexpected(playback_error("MLT master source plan failed: " + spec.error().to_string()));
    spec->master_volume = std::pow(10.0, *gain / 20.0);

    auto diagnostics = state->session.mlt_diagnostics;
    auto write = [runtime, diagnostics, spec = std::move(*spec), options = std::move(options),
                  path = fs::path(output)] { return write_master(*runtime, *diagnostics, spec, options, path); };
    auto joined = co_await audio_source::join_blocking(std::move(write));
    if (!joined) co_return std::unexpected(TavikError::internal("MLT master worker failed: " + joined.error()));
    if (!*joined) co_return std::unexpected(std::move(joined->error()));
    co_return MasterLoudnessResult{target->target_lufs, target->true_peak_ceiling_dbtp, *report->integrated_lufs,
                                   *report->true_peak_dbtp};
}

namespace {

runtime::Task<Result<MasterLoudnessResult>> normalize_command(std::shared_ptr<state::ProjectSession> session,
                                                              std::shared_ptr<mlt::MltRuntime> runtime,
                                                              std::string input, std::string output,
                                                              std::string target) {
    co_return co_await normalize_master_file(session->shared_state(), std::move(runtime), std::move(input),
                                             std::move(output), std::move(target));
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "normalize_master_loudness", &normalize_command, ipc::arg::session("state"),
                             ipc::arg::state<mlt::MltRuntime>("mltRuntime"), ipc::arg::json<std::string>("inputPath"),
                             ipc::arg::json<std::string>("outputPath"), ipc::arg::json<std::string>("target"));
}

}  // namespace tavik::commands::loudness_master

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::loudness_master::MasterLoudnessResult);
