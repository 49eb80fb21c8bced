#include "preview/monitors/program/spatial_sources.hpp"

#include <chrono>

#include <fmt/format.h>

#include "preview/monitors/program/spatial_plate_cache.hpp"
#include "mlt_engine/compiler/timeline_entrypoints.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "mlt_engine/warp_stabilizer.hpp"
#include "platform/app_handle.hpp"
#include "preview/scrub_diag.hpp"
#include "tavik-mlt/timeline/split_plates.hpp"

namespace tavik::commands::metal_preview::program::spatial_sources {

namespace {

namespace compiler = mlt_engine::compiler;
namespace session = mlt_engine::session;
using spatial_plate_cache::PlateContext;
using spatial_plates::kAbovePlate;
using spatial_plates::kBelowPlate;

// Only then can the frame session's render of the Program graph stand in for
// the raster: the raster has the sequence's shape.
bool same_aspect(const types::Sequence& raster, const types::Sequence& sequence) {
    return std::uint64_t{raster.width} * sequence.height == std::uint64_t{raster.height} * sequence.width;
}

std::optional<mlt::timeline::TimelineSpec> source_contract(const BaselineSources& in) {
    auto spec = compiler::build_timeline_spec(in.raster_sequence, std::span(&in.media, 1), source_options(in.proxy_mode));
    if (!spec) return std::nullopt;
    return std::move(*spec);
}

std::optional<mlt::timeline::TimelineSpec> program_contract(const types::Sequence& sequence,
                                                            std::span<const types::Sequence> sequences,
                                                            std::span<const types::MediaItem> media,
                                                            const mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRegistry* registry,
                                                            bool proxy_mode) {
    auto spec = compiler::build_timeline_spec_with_registry({sequence, sequences, media, registry, program_options(proxy_mode)});
    if (!spec) return std::nullopt;
    return std::move(*spec);
}

// One cut of the Program frame session; any failure is an empty cut.
session::SpatialCut request_cut(platform::AppHandle* app, const BaselineSources& in, session::SpatialCutRequest request) {
    const auto start = std::chrono::steady_clock::now();
    std::shared_ptr<session::MltFrameSessionManager> frames =
        app != nullptr ? app->managed().get<session::MltFrameSessionManager>() : nullptr;
    std::optional<std::string> error;
    session::SpatialCut cut;
    if (!frames) {
        error = "MLT frame sessions unavailable";
    } else {
        auto answer = frames->cut_spatial_sources(in.sequence_id, in.sequence_revision, program_options(in.proxy_mode),
                                                  in.frame_index, std::move(request));
        if (answer) {
            cut = std::move(*answer);
        } else {
            error = answer.error().message();
        }
    }
    if (preview::scrub_diag_enabled()) {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        preview::scrub_diag::write_diagnostic(fmt::format(
            "spatial_cut ms={:.1f} source={} below={} above={} error={}", ms, cut.isolated.has_value(),
            cut.below.has_value(), cut.above.has_value(), error ? fmt::format("Some({:?})", *error) : "None"));
    }
    return cut;
}

}  // namespace

compiler::MltCompileOptions source_options(bool proxy_mode) {
    compiler::MltCompileOptions options;
    options.use_proxies = proxy_mode;
    options.captions = false;
    options.effects = true;
    options.audio_only = false;
    options.short_audio = compiler::ShortAudioPolicy::Reject;
    options.preview_divisor = 1;
    return options;
}

compiler::MltCompileOptions program_options(bool proxy_mode) {
    compiler::MltCompileOptions options = source_options(proxy_mode);
    options.captions = true;
    return options;
}

std::expected<RenderedSources, std::string> render_baseline_sources(platform::AppHandle* app,
                                                                    const mlt::MltRuntime* runtime,
                                                                    const BaselineSources& in) {
    std::optional<PlateContext> plates;
    if (in.project) {
        plates = PlateContext{in.project->sequences, in.project->media, runtime, in.frame_index,
                              program_options(in.proxy_mode), in.prewarm};
    }
    const auto needs_cut = [&](const std::optional<types::Sequence>& plate, std::uint32_t index) {
        return plates && plate && !spatial_plate_cache::cached_plate(*plates, *plate, index);
    };
    const bool below_cut = needs_cut(in.plates.below, kBelowPlate);
    const bool above_cut = needs_cut(in.plates.above, kAbovePlate);
    const SharedBgraFrame cached = spatial_baseline::cached_source_raster(in.raster_sequence, in.media, in.frame_index,
                                                                          in.proxy_mode);

    session::SpatialCut cut;
    if (!cached || below_cut || above_cut) {
        session::SpatialCutRequest request;
        const auto plate_contract = [&](const types::Sequence& plate) {
            return program_contract(plate, in.project->sequences, in.project->media, nullptr, in.proxy_mode);
        };
        if (below_cut) request.below = plate_contract(*in.plates.below);
        if (above_cut) request.above = plate_contract(*in.plates.above);
        if (!cached && same_aspect(in.raster_sequence, in.sequence)) request.isolated = source_contract(in);
        cut = request_cut(app, in, std::move(request));
    }

    RenderedSources out;
    auto source = spatial_baseline::render_source_raster(runtime, in.raster_sequence, in.media, in.frame_index,
                                                         in.proxy_mode, in.prewarm, std::move(cut.isolated));
    if (!source) return std::unexpected(std::move(source.error()));
    out.source = std::move(*source);
    if (plates && in.plates.below) {
        auto below = spatial_plate_cache::render_plate_cached(*plates, *in.plates.below, kBelowPlate, std::move(cut.below));
        if (!below) return std::unexpected(std::move(below.error()));
        out.below = std::move(*below);
    }
    if (plates && in.plates.above) {
        auto above = spatial_plate_cache::render_plate_cached(*plates, *in.plates.above, kAbovePlate, std::move(cut.above));
        if (!above) return std::unexpected(std::move(above.error()));
        out.above = std::move(*above);
    }
    return out;
}

bool cut_planned(platform::AppHandle* app, const BaselineSources& in) {
    using Coordinator = mlt_engine::WarpStabilizerAnalysisCoordinator;
    const std::shared_ptr<Coordinator> coordinator = app != nullptr ? app->managed().get<Coordinator>() : nullptr;
    const Coordinator::Registry registry = coordinator ? coordinator->registry_snapshot() : Coordinator::Registry{};

    const std::span<const types::Sequence> sequences =
        in.project ? std::span<const types::Sequence>(in.project->sequences) : std::span<const types::Sequence>{};
    // Without the project's lists the dragged clip's own media stands in:
    // with no media at all the Program contract would hold an offline slate
    // where the clip is, and could never isolate it. The drag frame has no
    // other active layer, so no other media matters there.
    const std::span<const types::MediaItem> media =
        in.project ? std::span<const types::MediaItem>(in.project->media) : std::span<const types::MediaItem>(&in.media, 1);
    const auto program = program_contract(in.sequence, sequences, media, &registry, in.proxy_mode);
    if (!program) return false;

    for (const std::optional<types::Sequence>* plate : {&in.plates.below, &in.plates.above}) {
        if (!*plate) continue;
        if (!in.project) return false;
        const auto contract = program_contract(**plate, sequences, media, &registry, in.proxy_mode);
        if (!contract || !mlt::timeline::split_plates::plate_track_mask(*program, *contract, in.frame_index)) {
            return false;
        }
    }
    if (!same_aspect(in.raster_sequence, in.sequence)) return false;
    const auto source = source_contract(in);
    return source && mlt::timeline::split_plates::isolates_in(*program, *source, in.frame_index);
}

}  // namespace tavik::commands::metal_preview::program::spatial_sources
