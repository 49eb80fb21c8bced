#include "preview/scrub/scrub_pixels.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "mlt_engine/frame/frame_input.hpp"
#include "preview/scrub/scrub_response.hpp"
#include "ipc/answer.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/export/settings.hpp"

namespace tavik::commands::scrub {

namespace {

constexpr std::array<double, 4> kPreviewScales{1.0, 0.5, 0.25, 0.125};

TavikError bad_scale(double scale) {
    return TavikError::edit_rejected("invalid preview geometry or scale " + types::export_::plain_number_text(scale) +
                                     "; expected Full, 1/2, 1/4, or 1/8");
}

// Rounds halves away from zero and saturates to u32; never below 1.
std::uint32_t side_of(double value) {
    const double rounded = std::round(value);
    if (!(rounded >= 1.0)) return 1;
    if (rounded >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(rounded);
}

void put_le(std::uint8_t* out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::optional<double> parse_preview_scale(double scale) {
    for (const double known : kPreviewScales) {
        if (std::abs(scale - known) <= std::numeric_limits<double>::epsilon()) return known;
    }
    return std::nullopt;
}

Result<OutputSize> preview_output_size(std::uint32_t width, std::uint32_t height, double pixel_aspect_ratio,
                                       double scale) {
    const std::optional<double> known = parse_preview_scale(scale);
    const std::optional<OutputSize> size =
        known ? scaled_output_size(width, height, pixel_aspect_ratio, *known) : std::nullopt;
    if (!size) return std::unexpected(bad_scale(scale));
    return *size;
}

std::optional<OutputSize> scaled_output_size(std::uint32_t width, std::uint32_t height, double pixel_aspect_ratio,
                                             double scale) {
    if (!std::isfinite(pixel_aspect_ratio) || pixel_aspect_ratio <= 0.0 || width == 0 || height == 0) {
        return std::nullopt;
    }
    const double w = static_cast<double>(width) * pixel_aspect_ratio * scale;
    const double h = scale * static_cast<double>(height);
    if (!(w <= 4294967295.0) || std::isinf(h)) return std::nullopt;
    return OutputSize{side_of(w), side_of(h)};
}

std::optional<std::span<const std::uint8_t>> packed_bgra_rows(const mlt::timeline::BgraFrame& frame,
                                                              std::vector<std::uint8_t>& scratch) {
    const std::size_t row = std::size_t{frame.width} * 4;
    const std::size_t stride = frame.stride == 0 ? row : static_cast<std::size_t>(frame.stride);
    const std::span<const std::uint8_t> bytes = frame.bytes.bytes();
    if (stride < row || (frame.height > 0 && bytes.size() < stride * (frame.height - 1) + row)) return std::nullopt;
    if (stride == row) return bytes.first(row * frame.height);
    scratch.resize(row * frame.height);
    for (std::size_t y = 0; y < frame.height; ++y) {
        std::memcpy(scratch.data() + y * row, bytes.data() + y * stride, row);
    }
    return std::span<const std::uint8_t>(scratch);
}

Result<OutputSize> scrub_output_size(const mlt_frame::MltFrameInput& input, double scale) {
    return preview_output_size(input.sequence.width, input.sequence.height,
                               static_cast<double>(input.sequence.pixel_aspect_ratio), scale);
}

std::uint8_t resolution_divisor_for(double scale) {
    if (!std::isfinite(scale) || scale < 0.0 || scale >= 1.0) return 1;
    const double divisor = std::round(1.0 / scale);
    if (!(divisor >= 1.0)) return 1;
    return static_cast<std::uint8_t>(std::min(divisor, 8.0));
}

std::vector<std::uint8_t> frame_bytes(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels,
                                      double time_secs) {
    std::vector<std::uint8_t> out(kFrameRecordHeader + pixels.size());
    put_le(out.data(), width, 4);
    put_le(out.data() + 4, height, 4);
    put_le(out.data() + 8, std::bit_cast<std::uint64_t>(time_secs), 8);
    if (!pixels.empty()) std::memcpy(out.data() + kFrameRecordHeader, pixels.data(), pixels.size());
    return out;
}

ipc::Answer frame_response(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> pixels,
                           double time_secs) {
    std::vector<std::uint8_t> body = frame_bytes(width, height, pixels, time_secs);
    pixels = {};
    return ipc::bytes_answer(std::move(body));
}

RgbaImage bgra_frame_to_rgba(const mlt::timeline::BgraFrame& frame) {
    RgbaImage image;
    image.width = frame.width;
    image.height = frame.height;
    const std::size_t row = std::size_t{frame.width} * 4;
    const std::size_t stride = frame.stride != 0 ? static_cast<std::size_t>(frame.stride) : row;
    const std::span<const std::uint8_t> source = frame.bytes.bytes();
    if (stride < row) return {};
    // A frame shorter than its size claims keeps only the rows it has.
    const std::size_t rows =
        stride == 0 ? 0 : std::min<std::size_t>(frame.height, (source.size() + stride - row) / stride);
    image.pixels.resize(row * rows);
    for (std::size_t y = 0; y < rows; ++y) {
        const std::uint8_t* in = source.data() + y * stride;
        std::uint8_t* out = image.pixels.data() + y * row;
        for (std::size_t x = 0; x < row; x += 4) {
            out[x] = in[x + 2];
            out[x + 1] = in[x + 1];
            out[x + 2] = in[x];
            out[x + 3] = in[x + 3];
        }
    }
    if (rows < frame.height) image.height = static_cast<std::uint32_t>(rows);
    return image;
}

std::vector<std::uint8_t> resize_bgra_to_rgba(std::span<const std::uint8_t> bgra, std::uint32_t source_width,
                                              std::uint32_t source_height, std::uint32_t target_width,
                                              std::uint32_t target_height) {
    std::vector<std::uint8_t> out(std::size_t{target_width} * target_height * 4);
    if (target_width == 0 || target_height == 0 || source_width == 0 || source_height == 0 ||
        bgra.size() < std::size_t{source_width} * source_height * 4) {
        return out;
    }
    // Source index trunc((source ÷ target) × i) in double precision, as the
    // page's other pictures of these frames are sampled.
    const double row_step = static_cast<double>(source_height) / target_height;
    const double column_step = static_cast<double>(source_width) / target_width;
    for (std::uint32_t y = 0; y < target_height; ++y) {
        const std::uint64_t sy =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(row_step * y), source_height - 1);
        for (std::uint32_t x = 0; x < target_width; ++x) {
            const std::uint64_t sx =
                std::min<std::uint64_t>(static_cast<std::uint64_t>(column_step * x), source_width - 1);
            const std::uint8_t* in = bgra.data() + (sy * source_width + sx) * 4;
            std::uint8_t* pixel = out.data() + (std::size_t{y} * target_width + x) * 4;
            pixel[0] = in[2];
            pixel[1] = in[1];
            pixel[2] = in[0];
            pixel[3] = in[3];
        }
    }
    return out;
}

RgbaImage downscale_bgra_to_rgba(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                                 double factor) {
    const auto target = [factor](std::uint32_t side) {
        const double scaled = std::round(factor * side);
        if (!(scaled >= 2.0)) return std::uint32_t{2};
        return scaled >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max() : static_cast<std::uint32_t>(scaled);
    };
    RgbaImage image;
    image.width = target(width);
    image.height = target(height);
    image.pixels = resize_bgra_to_rgba(bgra, width, height, image.width, image.height);
    return image;
}

}  // namespace tavik::commands::scrub
