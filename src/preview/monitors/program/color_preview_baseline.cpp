// The colour baseline: the Program frame at a time with one clip's grade
// taken out, rendered once through MLT and kept on the GPU for the grade
// previews of one drag.

#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "preview/monitors/program/color_preview.hpp"
#include "preview/monitors/program/color_preview_support.hpp"
#include "commands/warp_stabilizer.hpp"
#include "mlt_engine/compiler/timeline_entrypoints.hpp"
#include "mlt_engine/frame_grid.hpp"
#include "mlt_engine/warp_stabilizer.hpp"
#include "platform/app_handle.hpp"
#include "preview/descriptor/active_clips.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/scrub_diag.hpp"
#include "preview/surface.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/clip/item.hpp"
#include "types/clip/media.hpp"
#include "types/project.hpp"
#include "utils/frame_rate.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::metal_preview::program::color_preview {

namespace {

using Clock = std::chrono::steady_clock;
namespace descriptor = preview::descriptor;

// Opacity closer to 1 than this still counts as opaque.
constexpr double kOpaqueTolerance = 0.0001;

std::string check_layer(const descriptor::ActiveClipLayer& layer, bool& ok) {
    ok = false;
    const auto* media = std::get_if<std::unique_ptr<descriptor::ActiveMediaLayer>>(&layer);
    if (media == nullptr || !*media) return "active layer is not media";
    const descriptor::ActiveMediaLayer& m = **media;
    if (std::ranges::any_of(m.effects, [](const types::VideoEffect& e) { return e.enabled; })) {
        return "clip has video effects";
    }
    if (!m.masks.empty() || m.transition_kind != 0) return "clip has masks or a transition";
    if (std::abs(static_cast<double>(m.opacity) - 1.0) > kOpaqueTolerance ||
        m.blend_mode != types::clip::BlendMode::Normal) {
        return "clip is not an opaque normal layer";
    }
    ok = true;
    return {};
}

// The frame of `t` on the sequence's grid, as every render path finds it.
std::expected<std::uint32_t, std::string> baseline_frame(const types::Sequence& sequence, double t) {
    const auto rate = utils::frame_rate::approximate_fps_to_rational(sequence.fps);
    auto duration = mlt_engine::sequence_duration_frames(sequence, rate.numerator, rate.denominator, true);
    if (!duration) return std::unexpected("frame grid: " + duration.error().to_string());
    const std::uint32_t frames = std::max<std::uint32_t>(*duration, 1);
    mlt_engine::MltFrameLocationError error;
    if (!std::isfinite(t) || t < 0) {
        error.kind = mlt_engine::MltFrameLocationError::Kind::InvalidTime;
        error.time = t;
        return std::unexpected("frame location: " + error.to_string());
    }
    if (rate.numerator == 0 || rate.denominator == 0) {
        error.kind = mlt_engine::MltFrameLocationError::Kind::InvalidFrameRate;
        error.num = rate.numerator;
        error.den = rate.denominator;
        return std::unexpected("frame location: " + error.to_string());
    }
    const double raw = std::floor(t * rate.numerator / rate.denominator + 0.000001);
    const double max = static_cast<double>(std::numeric_limits<std::uint32_t>::max());
    const auto index = static_cast<std::uint32_t>(std::clamp(raw, 0.0, max));
    return std::min(index, frames - 1);
}

struct BaselineInputs {
    types::Sequence sequence;  // the clip ungraded
    std::vector<types::Sequence> sequences;
    std::vector<types::MediaItem> media_items;
    bool proxy = false;
    double time_secs = 0;
    std::shared_ptr<const mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRegistry> registry;
};

// On a blocking thread with owned copies; every failure is the refusal's
// reason.
std::expected<mlt::timeline::BgraFrame, std::string> render_baseline(const mlt::MltRuntime& runtime,
                                                                     const BaselineInputs& in) {
    auto frame = baseline_frame(in.sequence, in.time_secs);
    if (!frame) return std::unexpected(frame.error());
    mlt_engine::compiler::MltCompileOptions options;
    options.use_proxies = in.proxy;
    options.captions = true;
    options.effects = true;
    options.audio_only = false;
    options.short_audio = mlt_engine::compiler::ShortAudioPolicy::Reject;
    options.preview_divisor = 1;
    const mlt_engine::compiler::TimelineCompileInput input{in.sequence, in.sequences, in.media_items,
                                                           in.registry.get(), options};
    auto spec = mlt_engine::compiler::build_timeline_spec_with_registry(input);
    if (!spec) return std::unexpected("compile: " + spec.error().message());
    auto graph = mlt::timeline::CompiledTimeline::compile(runtime, *spec);
    if (!graph) return std::unexpected("graph: " + graph.error().message());
    auto rendered = graph->render_bgra_frame(*frame);
    if (!rendered) return std::unexpected("render: " + rendered.error().message());
    return std::move(*rendered);
}

// The upload takes packed rows.
std::vector<std::uint8_t> packed_rows(const mlt::timeline::BgraFrame& frame) {
    const std::size_t row = static_cast<std::size_t>(frame.width) * 4;
    const std::size_t stride = frame.stride == 0 ? row : static_cast<std::size_t>(frame.stride);
    const auto bytes = frame.bytes.bytes();
    std::vector<std::uint8_t> out(row * frame.height);
    for (std::uint32_t y = 0; y < frame.height && (y * stride + row) <= bytes.size(); ++y) {
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(y * stride), row,
                    out.begin() + static_cast<std::ptrdiff_t>(y * row));
    }
    return out;
}

std::shared_ptr<const mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRegistry> stabiliser_registry(
    platform::AppHandle* app, const std::vector<types::Sequence>& sequences) {
    using Registry = mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRegistry;
    auto coordinator = app ? app->managed().get<mlt_engine::WarpStabilizerAnalysisCoordinator>() : nullptr;
    if (!coordinator) return std::make_shared<Registry>();
    (void)commands::warp_stabilizer::reconcile_sequences(*coordinator, sequences);
    return std::make_shared<Registry>(coordinator->registry_snapshot());
}

}  // namespace

std::expected<BaselineClip, std::string> check_baseline_clip(const types::ProjectState& project,
                                                             const utils::Uuid& sequence_id, double time_secs,
                                                             const utils::Uuid& clip_id) {
    const auto sequence = std::ranges::find(project.sequences, sequence_id, &types::Sequence::id);
    if (sequence == project.sequences.end()) return std::unexpected("sequence not found");

    auto layers = descriptor::find_active_clips(project, sequence_id.to_string(), time_secs);
    if (!layers) return std::unexpected("layer query failed: " + layers.error().to_string());
    if (layers->size() != 1) return std::unexpected(std::to_string(layers->size()) + " active layers");
    bool ok = false;
    if (std::string refused = check_layer(layers->front(), ok); !ok) return std::unexpected(refused);

    BaselineClip out;
    const types::clip::Clip* clip = nullptr;
    for (const types::Track& track : sequence->tracks) {
        for (const types::clip::ClipItem& item : track.clips) {
            const auto* media = item.get_if<types::clip::Clip>();
            if (media == nullptr || media->id != clip_id) continue;
            const double in = media->timeline_in.to_seconds();
            const double out_secs = media->timeline_out.to_seconds();
            if (!media->is_enabled || !track.is_visible || time_secs < in || time_secs >= out_secs) {
                return std::unexpected("clip is not active at this time");
            }
            clip = media;
            out.clip_local_secs = time_secs - in;
            break;
        }
        if (clip != nullptr) break;
    }
    if (clip == nullptr) return std::unexpected("clip not found");

    const auto media = std::ranges::find(project.media_items, clip->media_ref, &types::MediaItem::id);
    if (media == project.media_items.end()) return std::unexpected("clip media not found");
    out.source_width = media->media_info.width;
    out.source_height = media->media_info.height;
    const auto rate = utils::frame_rate::approximate_fps_to_rational(sequence->fps);
    out.fps_num = rate.numerator;
    out.fps_den = rate.denominator;
    return out;
}

types::Sequence ungraded_sequence(types::Sequence sequence, const utils::Uuid& clip_id) {
    for (types::Track& track : sequence.tracks) {
        for (types::clip::ClipItem& item : track.clips) {
            if (auto* media = item.get_if<types::clip::Clip>(); media != nullptr && media->id == clip_id) {
                media->color_ops = types::ColorOps{};
            }
        }
    }
    return sequence;
}

runtime::Task<std::expected<ProgramColorBaselineResult, std::string>> prepare_program_color_baseline(
    platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
    std::shared_ptr<preview::MetalPreviewState> state, std::string sequence_text, double time_secs,
    std::string clip_text) {
    const Clock::time_point start = Clock::now();
    auto refuse = [&](std::string reason) { return ProgramColorBaselineResult::not_ready(std::move(reason), ms_since(start)); };

    // -0 compares equal to 0 and passes.
    if (!std::isfinite(time_secs) || time_secs < 0) co_return refuse("invalid time");
    if (state->scheduler().current_mode().is_playback()) co_return refuse("playing: the lane grades live");
    const std::optional<utils::Uuid> sequence_id = utils::Uuid::parse(sequence_text);
    if (!sequence_id) co_return std::unexpected(json::detail::uuid_parse_error(sequence_text));
    const std::optional<utils::Uuid> clip_id = utils::Uuid::parse(clip_text);
    if (!clip_id) co_return std::unexpected(json::detail::uuid_parse_error(clip_text));

    state::app::AppState& app_state = session->state();
    bool proxy = false;
    {
        // Read and let go at once: never held with the project lock.
        auto locking = app_state.playback.proxy_mode.lock();
        auto held = co_await std::move(locking);
        proxy = *held;
    }

    BaselineInputs inputs;
    BaselineClip clip;
    std::uint32_t sequence_width = 0;
    std::uint32_t sequence_height = 0;
    {
        auto reading = app_state.project.project.read();
        auto project = co_await std::move(reading);
        auto checked = check_baseline_clip(*project, *sequence_id, time_secs, *clip_id);
        if (!checked) co_return refuse(std::move(checked.error()));
        clip = *checked;
        const auto sequence = std::ranges::find(project->sequences, *sequence_id, &types::Sequence::id);
        inputs.sequence = *sequence;
        inputs.sequences = project->sequences;
        inputs.media_items = project->media_items;
        sequence_width = sequence->width;
        sequence_height = sequence->height;
    }
    inputs.sequence = ungraded_sequence(std::move(inputs.sequence), *clip_id);
    inputs.proxy = proxy;
    inputs.time_secs = time_secs;

    const std::shared_ptr<mlt::MltRuntime> runtime = app ? app->managed().get<mlt::MltRuntime>() : nullptr;
    if (!runtime) co_return refuse("MLT runtime unavailable");
    inputs.registry = stabiliser_registry(app, inputs.sequences);

    std::expected<mlt::timeline::BgraFrame, std::string> rendered = std::unexpected(std::string());
    try {
        auto rendering = runtime::spawn_blocking(
            [runtime = *runtime, inputs = std::move(inputs)] { return render_baseline(runtime, inputs); });
        rendered = co_await std::move(rendering);
    } catch (const std::exception& failure) {
        co_return std::unexpected("baseline worker: " + std::string(failure.what()));
    }
    if (!rendered) co_return refuse(std::move(rendered.error()));

    const mlt::timeline::BgraFrame& frame = *rendered;
    // A frame of another aspect than the sequence (a non-square pixel
    // source) is shown at the sequence's size, as the Program monitor does.
    preview::gpu::Size display{frame.width, frame.height};
    if (frame.width != 0 && frame.height != 0 && sequence_width != 0 && sequence_height != 0 &&
        static_cast<std::uint64_t>(frame.width) * sequence_height !=
            static_cast<std::uint64_t>(frame.height) * sequence_width) {
        display = {sequence_width, sequence_height};
    }
    const std::vector<std::uint8_t> pixels = packed_rows(frame);
    const preview::BgraFrameRef ref{pixels, frame.width, frame.height,
                                    static_cast<preview::DisplayColorSpace>(frame.display_color_space)};
    auto stored = state->store_program_color_baseline(ref, display, preview::PresentFrameArgs{});
    if (!stored) co_return std::unexpected(stored.error().to_string());

    ProgramColorBaselineResult ready;
    ready.ready = true;
    ready.baseline_id = *stored;
    ready.clip_local_secs = clip.clip_local_secs;
    ready.source_width = clip.source_width;
    ready.source_height = clip.source_height;
    ready.fps_num = clip.fps_num;
    ready.fps_den = clip.fps_den;
    ready.native_ms = ms_since(start);
    if (preview::scrub_diag_enabled()) {
        preview::scrub_diag::write_diagnostic(fmt::format("color_baseline id={} t={:.3} size={}x{} ms={:.1}", *stored,
                                                          time_secs, frame.width, frame.height, ready.native_ms));
    }
    co_return ready;
}

}  // namespace tavik::commands::metal_preview::program::color_preview
