#include "thumbnails/thumbnail.hpp"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "mlt_engine/program_activity.hpp"
#include "thumbnails/thumbnail_limits.hpp"
#include "thumbnails/thumbnail_support.hpp"
#include "html_composition/thumbnail.hpp"
#include "types/media_kind.hpp"
#include "utils/log.hpp"
#include "utils/media_geometry.hpp"

namespace tavik::commands::thumbnail {

namespace {

using Png = std::vector<std::uint8_t>;

// An early time of a composition usually shows its empty first frame: a
// point inside its run shows what it is.
double html_time(const types::MediaInfo& info, double requested) {
    if (info.duration <= 0.0 || requested > kHtmlEarlyTime) return requested;
    return kHtmlFallbackFraction * info.duration;
}

runtime::Task<Png> html_thumbnail(std::string path, double time, PngSize size) {
    auto work = [&path, time, size]() -> std::optional<Png> {
        try {
            return html_composition_frames::thumbnail_png(path, time, size.width, size.height);
        } catch (...) {
            return std::nullopt;
        }
    };
    auto png = co_await runtime::spawn_blocking(work);
    co_return png ? std::move(*png) : Png{};
}

bool skips_bounded_decode(const types::MediaItem& media) {
    return std::abs(media.media_info.pixel_aspect_ratio - 1.0) > kAvPixelAspectTolerance ||
           media.media_info.duration <= 0.0 || types::MediaKind::from_path(media.file_path) == types::MediaKind::Image;
}

}  // namespace

std::optional<PngSize> thumbnail_output_size(const types::MediaInfo& info, std::uint32_t box_width,
                                             std::uint32_t box_height) {
    auto fitted = utils::media_geometry::fit_square_pixel_dimensions(info.width, info.height, box_width, box_height,
                                                                      info.pixel_aspect_ratio);
    if (!fitted) return std::nullopt;
    return PngSize{fitted->width, fitted->height};
}

Result<void> validate_dimensions(std::uint32_t width, std::uint32_t height) {
    const auto within = [](std::uint32_t side) { return side >= 1 && side <= kMaxThumbnailSide; };
    if (within(width) && within(height)) return {};
    return std::unexpected(TavikError::edit_rejected(
        fmt::format("thumbnail dimensions {}x{} must be within 1..={}", width, height, kMaxThumbnailSide)));
}

runtime::Task<Result<Png>> extract_thumbnail_png_inner(ThumbnailExtraction request, runtime::AsyncSemaphore& caller,
                                                       SharedThumbnailSessions sessions) {
    if (auto valid = validate_dimensions(request.box_width, request.box_height); !valid) {
        co_return std::unexpected(std::move(valid.error()));
    }
    const types::MediaItem& media = request.media;
    // The media info holds the picture as displayed, and every decode road
    // turns the frame upright itself.
    const auto size = thumbnail_output_size(media.media_info, request.box_width, request.box_height);
    if (!size) co_return Png{};

    if (media.media_info.codec_video == "html-composition") {
        co_return co_await html_thumbnail(media.file_path, html_time(media.media_info, request.time), *size);
    }

    if (request.path != ThumbnailDecodePath::Accurate) {
        auto permits = co_await acquire_thumbnail_permits(caller);
        if (request.path == ThumbnailDecodePath::Background && proxy::program_playback_active()) co_return Png{};
        if (!skips_bounded_decode(media)) {
            // The path's bytes as they are: a name that is not UTF-8 still opens.
            auto frames = co_await decode_strip_frames_bounded(media.file_path, std::vector<double>(1, request.time),
                                                               *size, kAvTimeTolerance, request.av_decode_budget);
            if (!frames) {
                log::debug(kThumbnailLogTarget, "AV thumbnail decode failed; using MLT",
                           {{"error", frames.error()}, {"path", media.file_path}});
            } else if (frames->size() == 1) {
                const StripFrame& frame = frames->front();
                co_return encode_bgra_frame_to_png(BgraView{frame.bgra, frame.width, frame.height, 0}, *size);
            }
        }
        // Never held across the switch: the MLT road takes its own behind the lane.
        permits.release();
    }

    co_return co_await render_thumbnail_with_mlt(media, request.time, *size, request.path, request.mode, caller,
                                                 std::move(sessions));
}

runtime::Task<Result<Png>> extract_thumbnail_png_accurate(types::MediaItem media, double time,
                                                          runtime::AsyncSemaphore& caller,
                                                          SharedThumbnailSessions sessions, std::uint32_t width,
                                                          std::uint32_t height) {
    ThumbnailExtraction request{std::move(media), time, width, height, ThumbnailDecodePath::Accurate,
                                ThumbnailRenderMode::Accurate};
    co_return co_await extract_thumbnail_png_inner(std::move(request), caller, std::move(sessions));
}

}  // namespace tavik::commands::thumbnail
