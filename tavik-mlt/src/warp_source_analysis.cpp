#include "tavik-mlt/warp_source_analysis.hpp"

#include <cmath>
#include <limits>

#include "tavik-mlt/timeline/timeline.hpp"
#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt {

namespace {

constexpr std::uint64_t kNativeI32Max = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
constexpr std::uint32_t kMaxAnalysisEdge = 960;

MltError cancelled() { return mlt_error_kind::WarpAnalysisCancelled{}; }

}  // namespace

std::expected<void, MltError> validate_warp_source(const WarpStabilizerAnalysisSource& s) {
    if (s.sequence_width < 33 || s.sequence_height < 33 || s.sequence_width > kNativeI32Max || s.sequence_height > kNativeI32Max) {
        return std::unexpected(warp_input_error("display dimensions must be within 33..=i32::MAX"));
    }
    if (s.source_width == 0 || s.source_height == 0 || s.source_width > kNativeI32Max || s.source_height > kNativeI32Max) {
        return std::unexpected(warp_input_error("storage dimensions must be within 1..=i32::MAX"));
    }
    const auto r = s.display_rotation_degrees;
    if (r != 0 && r != 90 && r != 180 && r != 270) {
        return std::unexpected(warp_input_error("display rotation must be 0, 90, 180, or 270 degrees"));
    }
    if (s.fps_num == 0 || s.fps_den == 0) {
        return std::unexpected(warp_input_error("frame rate numerator and denominator must be positive"));
    }
    if (s.clip_duration == 0 || s.effect_duration == 0) {
        return std::unexpected(warp_input_error("clip and effect durations must be positive"));
    }
    const std::uint64_t end = static_cast<std::uint64_t>(s.effect_start) + s.effect_duration;
    if (end > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(warp_input_error("effect frame range overflows"));
    if (end > s.clip_duration) return std::unexpected(warp_input_error("effect range exceeds the source clip duration"));
    if (!std::isfinite(s.playback_rate) || s.playback_rate < -20.0 || s.playback_rate > 20.0) {
        return std::unexpected(warp_input_error("playback rate must be finite and within -20..=20"));
    }
    if (!std::isfinite(s.smoothness) || s.smoothness < 0.0 || s.smoothness > 100.0) {
        return std::unexpected(warp_input_error("smoothness must be within 0..=100"));
    }
    return {};
}

std::expected<WarpAnalysisSize, MltError> warp_analysis_size(std::uint32_t width, std::uint32_t height) {
    const std::uint64_t longest = std::max(width, height);
    if (longest <= kMaxAnalysisEdge) return WarpAnalysisSize{width, height};
    const auto scaled = [&](std::uint64_t edge) {
        return static_cast<std::uint32_t>((edge * kMaxAnalysisEdge + longest / 2) / longest);
    };
    const WarpAnalysisSize size{scaled(width), scaled(height)};
    if (size.width <= 32 || size.height <= 32) {
        return std::unexpected(warp_input_error("bounded analysis geometry leaves an edge smaller than 33 pixels"));
    }
    return size;
}

std::expected<timeline::TimelineSpec, MltError> warp_analysis_timeline(const WarpStabilizerAnalysisSource& s) {
    if (auto ok = validate_warp_source(s); !ok) return std::unexpected(std::move(ok.error()));
    auto size = warp_analysis_size(s.sequence_width, s.sequence_height);
    if (!size) return std::unexpected(std::move(size.error()));

    timeline::TimelineSpec spec;
    auto& profile = spec.profile;
    profile.width = size->width;
    profile.height = size->height;
    profile.frame_rate_num = s.fps_num;
    profile.frame_rate_den = s.fps_den;
    profile.sample_aspect_num = 1;
    profile.sample_aspect_den = 1;
    profile.display_aspect_num = size->width;
    profile.display_aspect_den = size->height;
    profile.colorspace = 709;
    profile.progressive = true;
    spec.master_volume = 1.0;
    spec.audio_sample_rate = 48000;
    spec.explicit_duration = s.clip_duration;

    timeline::ClipSpec clip;
    if (s.display_rotation_degrees != 0 || s.display_flip_horizontal) {
        // The orientation filter turns the stored frame itself, so the source
        // keeps the stored size, as every other oriented clip does.
        clip.source = timeline::clip_source::OrientedMedia{
            s.source_path, static_cast<std::int32_t>(s.source_width), static_cast<std::int32_t>(s.source_height),
            static_cast<std::uint16_t>(s.display_rotation_degrees), s.display_flip_horizontal};
    } else {
        clip.source = timeline::clip_source::MediaFile{s.source_path};
    }
    clip.timeline_start = 0;
    clip.duration = s.clip_duration;
    clip.source_in = s.source_in;
    clip.source_frame_offset = s.source_frame_offset;
    clip.playback_rate = s.playback_rate;
    if (s.playback_points) clip.speed_curve = timeline::AutomationCurve{*s.playback_points};

    timeline::TrackSpec track;
    track.kind = timeline::TrackKind::VideoOnly;
    track.clips.push_back(std::move(clip));
    spec.tracks.push_back(std::move(track));
    return spec;
}

std::expected<std::vector<std::uint8_t>, MltError> bgra_to_luma(const timeline::BgraFrame& frame, WarpAnalysisSize size) {
    if (frame.width != size.width || frame.height != size.height) {
        return std::unexpected(warp_input_error("decoded analysis frame dimensions changed unexpectedly"));
    }
    const std::uint64_t height = frame.height;
    if (height != 0 && frame.stride > std::numeric_limits<std::uint64_t>::max() / height) {
        return std::unexpected(warp_input_error("decoded analysis frame byte size overflows"));
    }
    const auto bytes = frame.bytes.bytes();
    if (frame.stride < 4ull * frame.width || bytes.size() < frame.stride * height) {
        return std::unexpected(warp_input_error("decoded analysis frame has an invalid BGRA layout"));
    }
    std::vector<std::uint8_t> luma(static_cast<std::size_t>(frame.width) * frame.height);
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        const std::uint8_t* row = bytes.data() + y * frame.stride;
        std::uint8_t* out = luma.data() + static_cast<std::size_t>(y) * frame.width;
        for (std::uint32_t x = 0; x < frame.width; ++x) {
            const std::uint32_t b = row[4 * x], g = row[4 * x + 1], r = row[4 * x + 2];
            out[x] = static_cast<std::uint8_t>((54 * r + 183 * g + 19 * b + 128) >> 8);
        }
    }
    return luma;
}

std::expected<WarpStabilizerAnalysisResult, MltError> finish_warp_analysis(
    const WarpStabilizerMotionEngine& engine, std::vector<WarpStabilizerPairMotion> pairs, WarpStabilizerMethod method,
    WarpAnalysisSize size, double fps, double smoothness) {
    WarpStabilizerAnalysisResult result;
    result.analysis_width = size.width;
    result.analysis_height = size.height;
    if (method == WarpStabilizerMethod::Subspace) {
        auto mesh = engine.smooth_mesh_path(pairs, size.width, size.height, fps, smoothness);
        if (!mesh) return std::unexpected(std::move(mesh.error()));
        auto table = timeline::new_warp_stabilizer_mesh_table(0, *mesh);
        if (!table) return std::unexpected(std::move(table.error()));
        result.table = std::move(*table);
        result.mesh_corrections = std::move(*mesh);
    } else {
        auto corrections = engine.smooth_projective_path(pairs, fps, smoothness);
        if (!corrections) return std::unexpected(std::move(corrections.error()));
        auto table = timeline::new_warp_stabilizer_table(0, *corrections);
        if (!table) return std::unexpected(std::move(table.error()));
        result.table = std::move(*table);
        result.corrections = std::move(*corrections);
    }
    result.pairs = std::move(pairs);
    return result;
}

std::expected<WarpStabilizerAnalysisResult, MltError> analyze_warp_source(const WarpStabilizerMotionEngine& engine,
                                                                          const WarpStabilizerAnalysisSource& source,
                                                                          const WarpCancelCheck& is_cancelled,
                                                                          const WarpProgress& progress) {
    if (is_cancelled()) return std::unexpected(cancelled());
    auto spec = warp_analysis_timeline(source);
    if (!spec) return std::unexpected(std::move(spec.error()));
    const WarpAnalysisSize size{spec->profile.width, spec->profile.height};
    if (auto valid = spec->validate(); !valid) return std::unexpected(std::move(valid.error()));
    auto compiled = timeline::CompiledTimeline::compile(engine.runtime(), *spec);
    if (!compiled) return std::unexpected(std::move(compiled.error()));

    const std::uint32_t total = source.effect_duration;
    std::vector<WarpStabilizerPairMotion> pairs;
    pairs.reserve(total - 1);
    progress(0, total);
    std::vector<std::uint8_t> previous;
    for (std::uint32_t k = 0; k < total; ++k) {
        if (is_cancelled()) return std::unexpected(cancelled());
        const std::uint64_t j = static_cast<std::uint64_t>(source.effect_start) + k;
        if (j > std::numeric_limits<std::uint32_t>::max()) {
            return std::unexpected(warp_input_error("effect frame range overflows"));
        }
        auto frame = compiled->render_bgra_frame(static_cast<std::uint32_t>(j));
        if (!frame) return std::unexpected(std::move(frame.error()));
        auto luma = bgra_to_luma(*frame, size);
        if (!luma) return std::unexpected(std::move(luma.error()));
        if (k > 0) {
            auto prev = WarpLumaFrame::tightly_packed(previous, size.width, size.height);
            if (!prev) return std::unexpected(std::move(prev.error()));
            auto next = WarpLumaFrame::tightly_packed(*luma, size.width, size.height);
            if (!next) return std::unexpected(std::move(next.error()));
            auto pair = engine.estimate_pair(*prev, *next, source.method);
            if (!pair) return std::unexpected(std::move(pair.error()));
            pairs.push_back(std::move(*pair));
        }
        previous = std::move(*luma);
        progress(k + 1, total);
    }
    if (is_cancelled()) return std::unexpected(cancelled());
    const double fps = static_cast<double>(source.fps_num) / source.fps_den;
    return finish_warp_analysis(engine, std::move(pairs), source.method, size, fps, source.smoothness);
}

}  // namespace tavik::mlt
