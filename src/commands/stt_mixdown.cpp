#include "commands/stt_mixdown.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>

#include <fmt/format.h>

#include "audio/audio_export.hpp"
#include "audio/audio_source.hpp"
#include "sequence/helpers.hpp"
#include "ipc/bind.hpp"
#include "commands/stt_audio.hpp"
#include "mlt_engine/compiler/timeline_entrypoints.hpp"
#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/diagnostics/classification.hpp"
#include "state/app/app_state.hpp"
#include "mlt_engine/flat_compiler/compiler.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/export/options.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/process.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::stt_mixdown {

namespace tl = taviklang::resolve::timeline;

namespace {

constexpr const char* kEmptyTimeline = "the timeline is empty — place a clip before generating captions";
constexpr const char* kNoFrames = "the requested caption range resolves to no timeline frames";

bool metadata_readable(const std::string& path) {
    struct ::stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::optional<AudioPart> audible_part(const tl::RenderSegment& segment) {
    if (segment.audio.mute) return std::nullopt;
    if (!segment.source_channels || *segment.source_channels == 0) return std::nullopt;
    const std::string& path = segment.alternate_path ? *segment.alternate_path : segment.path;
    if (path.empty() || !metadata_readable(path)) return std::nullopt;
    AudioPart part;
    part.path = path;
    part.timeline_start = segment.timeline_in.to_seconds();
    part.timeline_duration = segment.timeline_out.to_seconds() - part.timeline_start;
    part.source_start = segment.source_in.to_seconds();
    part.source_duration = segment.source_out.to_seconds() - part.source_start;
    if (!(part.timeline_start >= 0) || !(part.timeline_duration > 0) || !(part.source_duration > 0)) {
        return std::nullopt;
    }
    if (segment.audio.volume) {
        if (const double* gain = segment.audio.volume->static_value()) {
            if (!(*gain > 0)) return std::nullopt;
            part.gain = *gain;
        }
    }
    part.reverse = segment.reverse;
    return part;
}

}  // namespace

std::vector<AudioPart> collect_audible_parts(const tl::Timeline& timeline) {
    std::vector<AudioPart> parts;
    for (const auto& group : timeline.groups) {
        for (const auto& layer : group.layers) {
            for (const auto& segment : layer.segments) {
                if (auto part = audible_part(segment)) parts.push_back(std::move(*part));
            }
        }
    }
    std::stable_sort(parts.begin(), parts.end(), [](const AudioPart& a, const AudioPart& b) {
        return std::strong_order(a.timeline_start, b.timeline_start) < 0;
    });
    return parts;
}

Result<std::pair<double, double>> mixdown_range(std::optional<double> start_secs, std::optional<double> end_secs,
                                                double duration) {
    double start = 0.0;
    if (start_secs && *start_secs > 0) start = *start_secs;  // NaN and negatives → 0
    double end = duration;
    if (end_secs && !std::isnan(*end_secs)) end = std::min(*end_secs, duration);
    if (!(end > start) || std::isinf(start) || !std::isfinite(end)) {
        return std::unexpected(TavikError::edit_rejected(kEmptyTimeline));
    }
    return std::pair{start, end};
}

bool any_part_overlaps(const std::vector<AudioPart>& parts, double start, double end) {
    return std::any_of(parts.begin(), parts.end(), [&](const AudioPart& part) {
        return start < part.timeline_start + part.timeline_duration && part.timeline_start < end;
    });
}

Result<std::pair<std::uint32_t, std::uint32_t>> mixdown_frames(double start, double end, std::uint32_t num,
                                                               std::uint32_t den, std::optional<std::uint32_t> length) {
    const double rate = static_cast<double>(num) / static_cast<double>(std::max<std::uint32_t>(den, 1));
    const double first = std::max(std::floor(start * rate), 0.0);
    double last = std::max(std::ceil(end * rate), 1.0);
    last = std::min(last, length ? static_cast<double>(*length) : 0.0);
    const auto to_u32 = [](double v) {
        return v >= 4294967295.0 ? std::uint32_t{4294967295u} : static_cast<std::uint32_t>(v);
    };
    const std::uint32_t first_frame = to_u32(first), last_frame = to_u32(last);
    if (first_frame >= last_frame) return std::unexpected(TavikError::edit_rejected(kNoFrames));
    return std::pair{first_frame, last_frame};
}

}  // namespace tavik::commands::stt_mixdown

namespace tavik::commands::stt_mixdown {

namespace {

mlt::timeline::ExportOptions mixdown_export_options(std::uint32_t first_frame, std::uint32_t last_frame) {
    auto options = audio_export::source_audio_export_options(false);
    options.frame_range = std::pair{first_frame, last_frame};
    return options;
}

mlt_engine::compiler::MltCompileOptions mixdown_compile_options() {
    mlt_engine::compiler::MltCompileOptions options;
    options.use_proxies = false;
    options.captions = true;
    options.effects = true;
    options.audio_only = true;
    options.short_audio = mlt_engine::compiler::ShortAudioPolicy::PadWithSilence;
    options.preview_divisor = 1;
    return options;
}

std::expected<void, mlt::MltError> render_mixdown(const mlt::MltRuntime& runtime, const mlt::timeline::TimelineSpec& spec,
                                                  const std::filesystem::path& path,
                                                  const mlt::timeline::ExportOptions& options,
                                                  const mlt_engine::MltDiagnostics& diagnostics) {
    auto qos = utils::process::BackgroundQosGuard::enter();
    auto active = diagnostics.begin_active_session(mlt_engine::MltSessionKind::OfflineAnalysis);
    auto observation = diagnostics.begin_operation(mlt_engine::MltSessionKind::OfflineAnalysis, audio_source::kSttMixdown.label, false);
    auto result = [&]() -> std::expected<void, mlt::MltError> {
        auto compiled = mlt::timeline::CompiledTimeline::compile(runtime, spec);
        if (!compiled) return std::unexpected(std::move(compiled.error()));
        return compiled->export_to(path, options);
    }();
    mlt_engine::diagnostics::classification::finish_mlt_observation(observation, result);
    return result;
}

}  // namespace

Result<std::filesystem::path> new_scratch_opus_path() {
    auto dir = stt_audio::ensure_stt_dir("create stt temp dir failed");
    if (!dir) return std::unexpected(dir.error());
    return *dir / (utils::Uuid::v4().to_string() + ".opus");
}

runtime::Task<Result<std::string>> mixdown_sequence_audio_for_stt(std::shared_ptr<state::ProjectSession> session,
                                                                  std::shared_ptr<mlt::MltRuntime> runtime,
                                                                  std::optional<double> start_secs,
                                                                  std::optional<double> end_secs) {
    auto& app = session->state();
    std::size_t active = 0;
    std::vector<types::Sequence> sequences;
    std::vector<types::MediaItem> media;
    {
        auto project = co_await app.project.project.read();
        auto index = sequence::active_sequence_index(*project);
        if (!index) co_return std::unexpected(index.error());
        active = *index;
        sequences = project->sequences;
        media = project->media_items;
    }

    // Missing files are rendered as offline media instead of failing the mix.
    auto check = [items = media]() {
        std::vector<bool> unmixable(items.size(), false);
        for (std::size_t i = 0; i < items.size(); ++i) {
            struct ::stat st {};
            unmixable[i] = items[i].is_offline || ::stat(items[i].file_path.c_str(), &st) != 0;
        }
        return unmixable;
    };
    const std::vector<bool> unmixable = co_await runtime::spawn_blocking(std::move(check));

    const types::Sequence& sequence = sequences[active];
    const auto flat = state::compiler::compile_to_timeline(sequence, sequences, media);
    for (std::size_t i = 0; i < media.size(); ++i) {
        if (unmixable[i]) media[i].is_offline = true;
    }
    // The empty and silent cases are answered from the flat timeline before
    // the render contract is built: the contract refuses an empty sequence
    // with a message that would not tell the user what to do.
    auto range = mixdown_range(start_secs, end_secs, flat.duration.to_seconds());
    if (!range) co_return std::unexpected(range.error());
    if (!any_part_overlaps(collect_audible_parts(flat), range->first, range->second)) {
        co_return std::unexpected(
            TavikError::edit_rejected("no audible clips on the timeline — add a clip with audio, or unmute one"));
    }
    auto spec = mlt_engine::compiler::build_timeline_spec_with_registry(
        {sequence, sequences, media, nullptr, mixdown_compile_options()});
    if (!spec) {
        co_return std::unexpected(TavikError(error_kind::PlaybackError{
            fmt::format("MLT STT timeline compile failed: {}", spec.error().message())}));
    }
    auto scratch = new_scratch_opus_path();
    if (!scratch) co_return std::unexpected(scratch.error());
    spec->audio_sample_rate = 48000;
    auto frames = mixdown_frames(range->first, range->second, spec->profile.frame_rate_num,
                                 spec->profile.frame_rate_den, spec->explicit_duration);
    if (!frames) co_return std::unexpected(frames.error());
    const auto options = mixdown_export_options(frames->first, frames->second);

    auto permit = co_await audio_source::take_analysis_permit(app.render.render_slots, audio_source::kSttMixdown);
    if (!permit) co_return std::unexpected(std::move(permit.error()));
    auto diagnostics = app.session.mlt_diagnostics;
    auto render = [runtime, contract = *spec, path = *scratch, options, diagnostics]() {
        return render_mixdown(*runtime, contract, path, options, *diagnostics);
    };
    std::expected<void, mlt::MltError> rendered;
    try {
        rendered = co_await runtime::spawn_blocking(std::move(render));
    } catch (const std::exception& fault) {
        co_return std::unexpected(TavikError::internal(fmt::format("MLT STT mixdown worker failed: {}", fault.what())));
    }
    permit->release();
    if (!rendered) {
        std::error_code ignored;
        std::filesystem::remove(*scratch, ignored);
        co_return std::unexpected(TavikError(
            error_kind::PlaybackError{fmt::format("MLT STT mixdown failed: {}", rendered.error().message())}));
    }
    co_return utils::lossy_utf8(scratch->native());
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "mixdown_sequence_audio_for_stt", &mixdown_sequence_audio_for_stt,
                             ipc::arg::session("state"), ipc::arg::state<mlt::MltRuntime>("mltRuntime"),
                             ipc::arg::optional<double>("startSecs"), ipc::arg::optional<double>("endSecs"));
}

}  // namespace tavik::commands::stt_mixdown
