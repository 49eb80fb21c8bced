#include "thumbnails/thumbnail_strip.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "mlt_engine/program_activity.hpp"
#include "thumbnails/thumbnail.hpp"
#include "thumbnails/thumbnail_limits.hpp"
#include "thumbnails/thumbnail_support.hpp"
#include "html_composition/thumbnail.hpp"
#include "bridge/compiler_convert_source.hpp"
#include "types/media_kind.hpp"
#include "utils/log.hpp"

namespace tavik::commands::thumbnail {

namespace {

using Png = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

double display_width(std::uint32_t width, double pixel_aspect) {
    const double aspect = std::isfinite(pixel_aspect) && pixel_aspect > 0 ? pixel_aspect : 1.0;
    return double(width) * aspect;
}

std::uint32_t round_side(double value) {
    const double rounded = std::round(value);
    if (!(rounded >= 1.0)) return 1;
    return rounded >= double(std::numeric_limits<std::uint32_t>::max()) ? std::numeric_limits<std::uint32_t>::max()
                                                                        : static_cast<std::uint32_t>(rounded);
}

runtime::Task<Png> html_strip(std::string path, std::vector<double> times, PngSize cell) {
    auto work = [&path, &times, cell]() -> std::optional<Png> {
        try {
            return html_composition_frames::strip_png(path, times, cell.width, cell.height);
        } catch (...) {
            return std::nullopt;
        }
    };
    auto png = co_await runtime::spawn_blocking(work);
    co_return png ? std::move(*png) : Png{};
}

}  // namespace

std::uint32_t strip_cell_height(std::uint32_t width, std::uint32_t source_width, std::uint32_t source_height,
                                double pixel_aspect) {
    const double shown = display_width(source_width, pixel_aspect);
    if (source_width == 0 || source_height == 0 || !std::isfinite(shown) || shown <= 0) return std::max(width, 1u);
    return round_side(double(width) * double(source_height) / shown);
}

std::vector<double> strip_times(std::uint32_t count, double duration) {
    if (count == 1) return {0.0};
    std::vector<double> times;
    times.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) times.push_back((double(i) + 0.5) * duration / double(count));
    return times;
}

Result<Png> encode_strip(std::span<const BgraView> frames, std::uint32_t count, std::uint32_t width,
                         std::uint32_t source_width, std::uint32_t source_height, double pixel_aspect) {
    if (frames.size() != count) {
        return std::unexpected(TavikError::internal(
            fmt::format("MLT thumbnail strip returned {} frames, expected {}", frames.size(), count)));
    }
    const std::uint32_t height = strip_cell_height(width, source_width, source_height, pixel_aspect);
    if (auto valid = validate_dimensions(width, height); !valid) return std::unexpected(std::move(valid.error()));
    const std::uint64_t total = std::uint64_t(count) * width;
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(TavikError::internal("thumbnail strip width overflowed"));
    }
    if (total > kMaxStripWidth) {
        return std::unexpected(
            TavikError::edit_rejected(fmt::format("thumbnail strip width {} exceeds {}", total, kMaxStripWidth)));
    }
    RgbaImage strip;
    strip.width = static_cast<std::uint32_t>(total);
    strip.height = height;
    strip.pixels.assign(std::size_t(strip.width) * height * 4, 0);  // transparent black
    const std::size_t strip_row = std::size_t(strip.width) * 4;
    const std::size_t cell_row = std::size_t(width) * 4;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto cell = bgra_frame_to_rgba(frames[i], PngSize{width, height});
        if (!cell) return std::unexpected(std::move(cell.error()));
        // Cells never overlap and the ground is clear: drawing over it is a copy.
        for (std::uint32_t y = 0; y < height; ++y) {
            std::memcpy(strip.pixels.data() + y * strip_row + i * cell_row, cell->pixels.data() + y * cell_row,
                        cell_row);
        }
    }
    return encode_rgba_image_to_png(strip);
}

runtime::Task<Result<Png>> extract_thumbnail_strip_png(types::MediaItem media, runtime::AsyncSemaphore& caller,
                                                       SharedThumbnailSessions sessions, std::uint32_t count,
                                                       std::uint32_t width, Clock::duration av_decode_budget) {
    if (count > kMaxStripCount) {
        co_return std::unexpected(
            TavikError::edit_rejected(fmt::format("thumbnail strip count {} exceeds {}", count, kMaxStripCount)));
    }
    const types::MediaInfo& info = media.media_info;
    const double duration = info.duration;
    // A still has no duration but one picture, which fills every cell.
    const bool still = state::compiler_convert_source::is_still_image(media);
    if (count == 0 || (!(duration > 0) && !still) || info.width == 0 || info.height == 0) co_return Png{};
    if (auto valid = validate_dimensions(width, 1); !valid) co_return std::unexpected(std::move(valid.error()));
    if (std::uint64_t(count) * width > kMaxStripWidth) {
        co_return std::unexpected(TavikError::edit_rejected("thumbnail strip dimensions exceed the safe limit"));
    }

    auto permits = co_await acquire_thumbnail_permits(caller);
    if (proxy::program_playback_active()) co_return Png{};
    const std::uint32_t height = strip_cell_height(width, info.width, info.height, info.pixel_aspect_ratio);
    if (auto valid = validate_dimensions(width, height); !valid) co_return std::unexpected(std::move(valid.error()));
    std::vector<double> times = strip_times(count, duration);
    const PngSize cell{width, height};
    const auto encode = [&](std::span<const BgraView> frames) {
        return encode_strip(frames, count, width, info.width, info.height, info.pixel_aspect_ratio);
    };

    if (media.media_info.codec_video == "html-composition") {
        permits.release();
        // An early time of a composition usually shows its empty first frame.
        for (double& t : times) {
            if (t <= kHtmlEarlyTime) t = std::min(kHtmlFallbackFraction * duration, duration);
        }
        co_return co_await html_strip(media.file_path, std::move(times), cell);
    }

    if (!still && types::MediaKind::from_path(media.file_path) != types::MediaKind::Image) {
        const auto started = Clock::now();
        const double tolerance = count == 1 ? 0.5 * duration : 0.5 * duration / double(count);
        auto frames = co_await decode_strip_frames_bounded(media.file_path, times, cell, tolerance, av_decode_budget);
        if (!frames) {
            log::warn(kThumbnailLogTarget, "AV strip decode failed; using the MLT thumbnail session",
                      {{"error", frames.error()}, {"path", media.file_path}});
        } else if (frames->size() == count) {
            log::debug(kThumbnailLogTarget, "timeline strip decoded via AVFoundation",
                       {{"elapsed_ms", fmt::format("{}", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                              Clock::now() - started)
                                                              .count())},
                        {"count", fmt::format("{}", count)}});
            std::vector<BgraView> views;
            views.reserve(frames->size());
            for (const StripFrame& frame : *frames) views.push_back(BgraView{frame.bgra, frame.width, frame.height, 0});
            co_return encode(views);
        } else {
            log::warn(kThumbnailLogTarget, "AV strip returned a short frame list; using the MLT thumbnail session",
                      {{"got", fmt::format("{}", frames->size())}, {"count", fmt::format("{}", count)}});
        }
    }

    // Released before the lane, then taken again behind it: the order is the
    // same everywhere.
    permits.release();
    auto lane = co_await acquire_mlt_lane();
    permits = co_await acquire_thumbnail_permits(caller);
    if (still) times.assign(1, 0.0);
    ThumbnailFrames rendered;
    rendered.reserve(times.size());
    for (const double t : times) {
        if (proxy::program_playback_active()) co_return Png{};
        auto frames = co_await render_frames_at_size(media, std::vector<double>(1, t), cell, sessions,
                                                     ThumbnailRenderMode::Timeline);
        if (!frames) co_return std::unexpected(std::move(frames.error()));
        if (!*frames) co_return Png{};
        for (auto& frame : **frames) rendered.push_back(std::move(frame));
    }
    std::vector<BgraView> views;
    views.reserve(count);
    for (const auto& frame : rendered) views.push_back(BgraView{frame.bytes.bytes(), frame.width, frame.height, frame.stride});
    if (still && views.size() == 1) views.resize(count, views.front());
    co_return encode(views);
}

}  // namespace tavik::commands::thumbnail
