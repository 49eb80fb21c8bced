#include "mlt_engine/export/plan.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include "mlt_engine/compiler/timeline_entrypoints.hpp"
#include "mlt_engine/export/validation.hpp"
#include "mlt_engine/export_captions.hpp"
#include "media_catalog/proxy.hpp"
#include "types/export/frame_range.hpp"

namespace tavik::mlt_engine::export_ {
namespace {

namespace tl = mlt::timeline;
using types::export_::ExportSettings;
using types::export_::ExportPreset;
using types::export_::VideoCodec;

struct ColorTags {
    std::int32_t primaries;
    std::int32_t transfer;
    const char* range;
};

// ITU-T H.273 code points of each output colour space.
ColorTags color_tags(tl::DisplayColorSpace space) {
    switch (space) {
        case tl::DisplayColorSpace::Rec709: return {1, 1, "tv"};
        case tl::DisplayColorSpace::Srgb: return {1, 13, "pc"};
        case tl::DisplayColorSpace::DisplayP3: return {12, 13, "pc"};
        case tl::DisplayColorSpace::LinearRec709: return {1, 8, "pc"};
        case tl::DisplayColorSpace::AcesCg: return {2, 8, "pc"};
        case tl::DisplayColorSpace::Aces2065_1: return {2, 8, "pc"};
    }
    return {1, 1, "tv"};
}

tl::DisplayColorSpace exr_color_space(const ExportSettings& settings) {
    const auto& space = settings.color.color_space;
    if (space && space->text() == "linear-rec709") return tl::DisplayColorSpace::LinearRec709;
    if (space && space->text() == "aces2065-1") return tl::DisplayColorSpace::Aces2065_1;
    return tl::DisplayColorSpace::AcesCg;
}

bool ten_bit(const ExportSettings& settings, ExportPreset preset_of_ten_bits) {
    if (settings.color.bit_depth) return *settings.color.bit_depth == 10;
    return settings.preset == preset_of_ten_bits;
}

const char* prores_profile(const std::optional<ExportPreset>& preset) {
    if (!preset) return "hq";
    switch (*preset) {
        case ExportPreset::ProRes422Proxy: return "proxy";
        case ExportPreset::ProRes422: return "standard";
        case ExportPreset::ProRes4444: return "4444";
        case ExportPreset::ProRes4444Xq: return "4444xq";
        default: return "hq";
    }
}

// The quality of the long-GOP codecs. The software encoders take the
// constant rate factor itself; a bitrate is an average target, since
// libx264/libx265 offer no strict constant bit rate.
void apply_long_gop_quality(const ExportSettings& settings, tl::ExportOptions& options) {
    if (settings.quality_mode == types::export_::QualityMode::Crf) {
        options.crf = settings.crf;
    } else {
        options.video_bitrate = std::to_string(settings.video_bitrate_kbps) + "k";
    }
}

void apply_codec(const ExportSettings& settings, tl::ExportOptions& options) {
    switch (settings.video_codec) {
        case VideoCodec::H264:
            options.container = "mp4";
            options.video_codec = "libx264";
            options.pixel_format = "yuv420p";
            options.video_profile = "high";
            apply_long_gop_quality(settings, options);
            break;
        case VideoCodec::H265: {
            const bool ten = ten_bit(settings, ExportPreset::H265Main10);
            options.container = "mp4";
            options.video_codec = "libx265";
            options.pixel_format = ten ? "yuv420p10le" : "yuv420p";
            options.video_profile = ten ? "main10" : "main";
            options.video_tag = "hvc1";
            apply_long_gop_quality(settings, options);
            break;
        }
        case VideoCodec::ProRes: {
            const bool four = settings.preset == ExportPreset::ProRes4444 || settings.preset == ExportPreset::ProRes4444Xq;
            options.container = "mov";
            options.video_codec = "prores_ks";
            options.pixel_format = four ? "yuv444p10le" : "yuv422p10le";
            options.video_profile = prores_profile(settings.preset);
            break;
        }
        case VideoCodec::DnxHR: {
            const bool ten = ten_bit(settings, ExportPreset::DnxhrHqx);
            options.container = "mov";
            options.video_codec = "dnxhd";
            options.pixel_format = ten ? "yuv422p10le" : "yuv422p";
            options.video_profile = ten ? "dnxhr_hqx" : "dnxhr_sq";
            break;
        }
        case VideoCodec::Exr:
            options.container = "image2";
            options.video_codec = "exr";
            options.pixel_format = "gbrpf32le";
            // A numbered frame sequence in half floats without sound.
            options.image_sequence_start = 1001;
            options.consumer_properties["mlt_image_format"] = "rgba64";
            options.consumer_properties["format"] = "half";
            options.consumer_properties["compression"] = "zip16";
            options.audio_codec.reset();
            options.audio_channels.reset();
            options.audio_bitrate.reset();
            options.faststart = false;
            break;
    }
}

}  // namespace

TavikError export_compile_failure(const compiler::MltCompileError& error) {
    return TavikError::internal("MLT export compile failed: " + error.message());
}

std::uint64_t MltExportPlan::frame_count() const {
    if (options.frame_range) return options.frame_range->second - options.frame_range->first;
    return spec.explicit_duration.value_or(0);
}

compiler::CompileResult<tl::TimelineSpec> compile_export_spec(const types::export_::ExportRequest& request,
                                                              types::export_::SequenceSnapshot& snapshot,
                                                              const warp_stabilizer::WarpStabilizerAnalysisRegistry* registry) {
    const ExportSettings& settings = request.settings;
    snapshot.sequence.fps = settings.fps;
    if (!settings.scaling.use_proxy) {
        for (auto& item : snapshot.media_items) {
            if (item.proxy_path && proxy::is_synced_proxy(*item.proxy_path)) item.proxy_path.reset();
        }
    }
    const bool exr = settings.video_codec == VideoCodec::Exr;
    if (!exr && settings.color.color_space) snapshot.sequence.color.display = *settings.color.color_space;

    compiler::MltCompileOptions options;
    options.use_proxies = settings.scaling.use_proxy;
    options.captions = settings.subtitles.mode == types::export_::CaptionExportMode::BurnIn;
    options.short_audio = compiler::ShortAudioPolicy::TolerateOneFrame;
    options.preview_divisor = 1;
    const compiler::TimelineCompileInput input{snapshot.sequence, snapshot.sequences, snapshot.media_items, registry,
                                               options};
    auto spec = compiler::build_export_timeline_spec_with_registry(input);
    if (!spec) return spec;

    auto& profile = spec->profile;
    profile.width = settings.width;
    profile.height = settings.height;
    profile.sample_aspect_num = 1;
    profile.sample_aspect_den = 1;
    const std::uint32_t divisor = std::max<std::uint32_t>(std::gcd(settings.width, settings.height), 1);
    profile.display_aspect_num = settings.width / divisor;
    profile.display_aspect_den = settings.height / divisor;
    if (exr) profile.display_color_space = exr_color_space(settings);

    for (auto& track : spec->tracks) {
        for (auto& clip : track.clips) {
            if (clip.source.is<tl::clip_source::Color>() && clip.transform) {
                clip.transform->source_width = settings.width;
                clip.transform->source_height = settings.height;
            }
        }
    }
    return spec;
}

Result<tl::ExportOptions> export_options(const ExportSettings& settings, const tl::TimelineSpec& spec) {
    tl::ExportOptions options;
    const ColorTags tags = color_tags(spec.profile.display_color_space);
    if (settings.color.range == types::ColorRange::Limited) {
        options.color_range = "tv";
    } else if (settings.color.range == types::ColorRange::Full) {
        options.color_range = "pc";
    } else {
        options.color_range = tags.range;
    }
    options.color_primaries = tags.primaries;
    options.color_transfer = tags.transfer;

    switch (settings.audio_codec) {
        case types::export_::AudioCodec::Aac:
            options.audio_codec = "aac";
            options.audio_bitrate = std::to_string(settings.audio_bitrate_kbps) + "k";
            break;
        case types::export_::AudioCodec::Wav: options.audio_codec = "pcm_s16le"; break;
        case types::export_::AudioCodec::Flac: options.audio_codec = "flac"; break;
    }
    options.audio_channels = 2;

    if (settings.scaling.interpolation) {
        using types::export_::ScalingInterpolation;
        switch (*settings.scaling.interpolation) {
            case ScalingInterpolation::Lanczos: options.rescale = "lanczos"; break;
            case ScalingInterpolation::Bilinear: options.rescale = "bilinear"; break;
            case ScalingInterpolation::Bicubic: options.rescale = "bicubic"; break;
            case ScalingInterpolation::Nearest: options.rescale = "nearest"; break;
        }
    }

    const auto& metadata = settings.metadata;
    const std::pair<const char*, const std::optional<std::string>*> tags_of_metadata[] = {
        {"title", &metadata.title}, {"artist", &metadata.artist},
        {"comment", &metadata.comment}, {"copyright", &metadata.copyright}};
    for (const auto& [key, value] : tags_of_metadata) {
        if (*value) options.metadata[key] = **value;
    }

    auto range = types::export_::resolve_export_frame_range(settings, spec.explicit_duration.value_or(0),
                                                            spec.profile.frame_rate_num, spec.profile.frame_rate_den);
    if (!range) return std::unexpected(range.error());
    if (*range) options.frame_range = std::pair{(*range)->start, (*range)->end};

    options.timeout = std::chrono::seconds(86400);
    options.faststart = true;
    options.threads = 1;
    apply_codec(settings, options);
    return options;
}

std::expected<MltExportPlan, MltExportPlanBuildError> MltExportPlan::build_with_registry(
    types::export_::ExportRequest request, types::export_::SequenceSnapshot snapshot,
    const warp_stabilizer::WarpStabilizerAnalysisRegistry* registry) {
    using Failure = std::unexpected<MltExportPlanBuildError>;
    const auto fail = [](TavikError error) { return Failure(MltExportPlanBuildError(std::move(error))); };
    BakeLeaseScope leases;
    const ExportSettings& settings = request.settings;
    if (auto valid = settings.validate(); !valid) {
        return fail(error_kind::InvalidExportSettings{std::move(valid.error())});
    }
    if (auto supported = validation::validate_supported_settings(settings); !supported) {
        return fail(std::move(supported.error()));
    }
    auto side_outputs = types::export_::build_side_outputs(request, snapshot);
    if (!side_outputs) return fail(std::move(side_outputs.error()));
    auto lut = build_output_lut(settings.color.lut_path);
    if (!lut) return fail(std::move(lut.error()));

    std::optional<types::export_::MasterLoudnessTarget> loudness;
    if (settings.video_codec != VideoCodec::Exr) {
        auto resolved = settings.loudness.resolve();
        if (!resolved) return fail(error_kind::InvalidExportSettings{std::move(resolved.error())});
        loudness = *resolved;
    }

    auto spec = compile_export_spec(request, snapshot, registry);
    if (!spec) return Failure(MltExportPlanBuildError(std::move(spec.error())));
    auto options = export_options(settings, *spec);
    if (!options) return fail(std::move(options.error()));
    auto subtitles = export_captions::build_embedded_subtitle_track(request, snapshot, *spec, options->frame_range);
    if (!subtitles) return fail(std::move(subtitles.error()));
    if (*subtitles) options->embedded_subtitles = std::move(**subtitles);

    MltExportPlan plan;
    plan.loudness_target = loudness;
    plan.output_lut = std::move(*lut);
    plan.bake_leases = leases.finish();
    plan.output_path = request.output_path;
    plan.spec = std::move(*spec);
    plan.options = std::move(*options);
    plan.side_outputs = std::move(*side_outputs);
    return plan;
}

Result<MltExportPlan> MltExportPlan::build(types::export_::ExportRequest request,
                                           types::export_::SequenceSnapshot snapshot) {
    auto plan = build_with_registry(std::move(request), std::move(snapshot), nullptr);
    if (plan) return std::move(*plan);
    if (auto* compile = std::get_if<compiler::MltCompileError>(&plan.error())) {
        return std::unexpected(export_compile_failure(*compile));
    }
    return std::unexpected(std::get<TavikError>(std::move(plan.error())));
}

}  // namespace tavik::mlt_engine::export_
