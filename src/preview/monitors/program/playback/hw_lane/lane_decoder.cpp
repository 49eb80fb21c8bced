#include "preview/monitors/program/playback/hw_lane/lane_decoder.hpp"

#include <cmath>

#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::metal_preview::program::playback::hw_lane {

namespace {

std::uint64_t saturating_add(std::uint64_t a, double b) {
    if (!(b > 0)) return a;
    if (b >= 18446744073709551616.0) return UINT64_MAX;
    const auto add = static_cast<std::uint64_t>(b);
    return add > UINT64_MAX - a ? UINT64_MAX : a + add;
}

}  // namespace

std::uint64_t pts_of(std::int64_t time_us) { return time_us < 0 ? 0 : static_cast<std::uint64_t>(time_us); }

LaneFrame wrap_frame(std::vector<std::uint8_t> bgra, std::uint32_t width, std::uint32_t height) {
    auto frame = std::make_shared<mlt::timeline::BgraFrame>();
    frame->bytes.buffer() = std::move(bgra);
    frame->stride = static_cast<std::uint64_t>(width) * 4;
    frame->width = width;
    frame->height = height;
    return frame;
}

FillStepResult LaneDecoder::fill_step(std::uint32_t width, std::uint32_t height, std::uint64_t target) {
    if (!fill.active) return std::nullopt;
    const double d = fill_frame_duration;
    if (last) {
        const std::uint64_t below = fill.start > *last ? fill.start - *last : 0;
        if (static_cast<double>(below) > 1.5 * d) {
            // Far below the window nothing will be shown, so the decoder may
            // drop frames that nothing references.
            auto reached = static_cast<double>(below) >= 24 * d ? decoder->skip_frame(kOperationTimeout)
                                                                : decoder->skip_frame_keeping_all(kOperationTimeout);
            if (!reached) return std::unexpected(std::move(reached.error()));
            last = pts_of(*reached);
            if (*last >= fill.end) fill.active = false;
            return std::nullopt;
        }
        if (stride >= 2 && static_cast<double>(*last) + 1.5 * d < static_cast<double>(next_keep)) {
            auto reached = decoder->skip_frame(kOperationTimeout);
            if (!reached) return std::unexpected(std::move(reached.error()));
            last = pts_of(*reached);
            if (*last >= fill.end) {
                fill.active = false;
                walking_to.reset();
            }
            return std::nullopt;
        }
    }
    auto decoded = decoder->next_frame_bgra(width, height, kOperationTimeout);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    const std::uint64_t g = pts_of(decoded->pts_us);
    last = g;
    next_keep = saturating_add(g, std::floor(d * stride));
    LaneFrame frame = wrap_frame(std::move(decoded->bgra), width, height);
    if (stride >= 2) {
        memory.remember_sparse(g, width, height, frame, target);
    } else {
        memory.remember(g, width, height, frame, target, true);
    }
    if (g >= fill.end) {
        fill.active = false;
        walking_to.reset();
    }
    return std::pair{g, std::move(frame)};
}

}  // namespace tavik::commands::metal_preview::program::playback::hw_lane
