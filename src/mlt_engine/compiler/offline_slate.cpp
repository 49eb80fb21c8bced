#include "mlt_engine/compiler/offline_slate.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <tuple>

#include "fonts/resolver.hpp"
#include "effect_filters/frame_time.hpp"
#include "mlt_engine/compiler/graphics_assets.hpp"
#include "mlt_engine/compiler/video_transform.hpp"
#include "preview/text_raster/png.hpp"

namespace tavik::mlt_engine::compiler {
namespace {

namespace tl = mlt::timeline;

constexpr std::uint8_t kSlate[4] = {0x4A, 0x20, 0x20, 0xFF};
constexpr std::string_view kSlateText = "Media Offline";

using FillKey = std::tuple<OfflineMediaFill, std::uint32_t, std::uint32_t>;

struct FillCache {
    std::mutex lock;
    std::map<FillKey, std::filesystem::path> paths;
};

FillCache& CACHE() {
    static FillCache cache;
    return cache;
}

std::vector<std::uint8_t> solid(const std::uint8_t (&rgba)[4], std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) std::copy(rgba, rgba + 4, pixels.begin() + std::ptrdiff_t(i));
    return pixels;
}

}  // namespace

CompileResult<std::vector<std::uint8_t>> draw_offline_fill(OfflineMediaFill fill, std::uint32_t width,
                                                           std::uint32_t height) {
    if (fill == OfflineMediaFill::Black) {
        constexpr std::uint8_t kBlack[4] = {0, 0, 0, 255};
        return solid(kBlack, width, height);
    }
    std::vector<std::uint8_t> pixels = solid(kSlate, width, height);

    preview::ActiveTextLayer layer;
    layer.content = std::string(kSlateText);
    layer.font_family = fonts::resolve_font_family("Helvetica", kSlateText).family;
    layer.font_size = std::max(static_cast<float>(height) * 0.06f, 16.0f);
    layer.fill_color = preview::kOpaqueWhite;
    auto text = preview::text_raster::png::text_rgba_raster(layer);
    if (!text) {
        return std::unexpected(MltCompileError(compile_error_kind::TextRaster{"offline media slate", text.error().detail()}));
    }
    // Centred by whole pixels; whatever falls outside the frame is skipped.
    const std::int64_t left = (std::int64_t{width} - text->width) / 2;
    const std::int64_t top = (std::int64_t{height} - text->height) / 2;
    for (std::uint32_t y = 0; y < text->height; ++y) {
        const std::int64_t fy = top + y;
        if (fy < 0 || fy >= height) continue;
        for (std::uint32_t x = 0; x < text->width; ++x) {
            const std::int64_t fx = left + x;
            if (fx < 0 || fx >= width) continue;
            const std::uint8_t* src = text->pixels.data() + (std::size_t{y} * text->width + x) * 4;
            std::uint8_t* dst = pixels.data() + (std::size_t(fy) * width + std::size_t(fx)) * 4;
            const unsigned a = src[3];
            for (int c = 0; c < 3; ++c) dst[c] = static_cast<std::uint8_t>((dst[c] * (255 - a) + src[c] * a + 127) / 255);
        }
    }
    return pixels;
}

CompileResult<tl::ClipSource> offline_fill_source(OfflineMediaFill fill, std::uint32_t width, std::uint32_t height) {
    const FillKey key{fill, width, height};
    {
        std::lock_guard guard(CACHE().lock);
        const auto found = CACHE().paths.find(key);
        std::error_code ignored;
        if (found != CACHE().paths.end() && std::filesystem::exists(found->second, ignored)) {
            return tl::ClipSource{tl::clip_source::RgbaStill{found->second}};
        }
    }
    // Drawn without the lock: two compiles may draw the same picture, and
    // both land on the same content-addressed file.
    auto pixels = draw_offline_fill(fill, width, height);
    if (!pixels) return std::unexpected(std::move(pixels.error()));
    auto path = write_rgba_asset(*pixels, width, height, "offline media");
    if (!path) return std::unexpected(std::move(path.error()));
    {
        std::lock_guard guard(CACHE().lock);
        CACHE().paths[key] = *path;
    }
    return tl::ClipSource{tl::clip_source::RgbaStill{*path}};
}

CompileResult<std::optional<tl::ClipSpec>> compile_offline_media_clip(const types::clip::Clip& clip,
                                                                      tl::TrackKind track_kind,
                                                                      const RenderContext& context) {
    if (track_kind == tl::TrackKind::AudioOnly) return std::nullopt;
    const std::uint32_t num = context.frame_rate_num;
    const std::uint32_t den = context.frame_rate_den;
    auto in = time_to_frame(clip.timeline_in, num, den, "clip timeline in");
    if (!in) return std::unexpected(std::move(in.error()));
    auto out = time_to_frame(clip.timeline_out, num, den, "clip timeline out");
    if (!out) return std::unexpected(std::move(out.error()));
    if (*out <= *in) return std::unexpected(MltCompileError::invalid_time("clip duration", clip.timeline_out - clip.timeline_in));

    TransformContext tc;
    tc.source_width = context.profile_width;
    tc.source_height = context.profile_height;
    tc.crop_reference_width = context.profile_width;
    tc.crop_reference_height = context.profile_height;
    tc.sequence_width = context.sequence_width;
    tc.sequence_height = context.sequence_height;
    tc.fps_num = num;
    tc.fps_den = den;
    tc.duration_frames = *out - *in;
    tc.force = true;
    auto transform = compile_video_transform(types::SpatialOps{}, types::clip::BlendMode::Normal, {},
                                             clip.id.to_string(), tc);
    if (!transform) return std::unexpected(std::move(transform.error()));

    auto source = offline_fill_source(context.is_export ? OfflineMediaFill::Black : OfflineMediaFill::Slate,
                                      context.profile_width, context.profile_height);
    if (!source) return std::unexpected(std::move(source.error()));

    tl::ClipSpec spec;
    spec.source = std::move(*source);
    spec.timeline_start = *in;
    spec.duration = *out - *in;
    spec.source_in = 0;
    spec.playback_rate = 1.0;
    spec.source_frame_offset = 0.0;
    spec.opacity = 1.0;
    spec.audio_gain = 1.0;
    spec.transform = std::move(*transform);
    return spec;
}

}  // namespace tavik::mlt_engine::compiler
