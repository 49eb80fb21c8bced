#pragma once
// The pictures the frame commands send the page: the binary frame record
// (u32 width, u32 height, f64 time, all little-endian, then RGBA8 rows),
// the preview scales and output sizes, and BGRA to RGBA conversions.
//
//   auto size = scrub_output_size(input, 0.5);        // 960 × 540 for 1080p
//   auto body = frame_bytes(w, h, rgba, 2.0);          // 16-byte header + pixels

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace tavik::mlt::timeline {
struct BgraFrame;
}
namespace tavik::commands::mlt_frame {
struct MltFrameInput;
}

namespace tavik::commands::scrub {

inline constexpr std::size_t kFrameRecordHeader = 16;

struct OutputSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const OutputSize&, const OutputSize&) = default;
};

// The preview scale `scale` stands for (1, 1/2, 1/4 or 1/8, within one
// machine epsilon); nothing for any other value.
std::optional<double> parse_preview_scale(double scale);

// max(round(W × A × scale), 1) × max(round(H × scale), 1); an EditRejected
// "invalid preview geometry or scale …" for a scale that is not a preview
// scale, a bad aspect ratio or an empty picture.
Result<OutputSize> preview_output_size(std::uint32_t width, std::uint32_t height, double pixel_aspect_ratio,
                                       double scale);
// The same for the input's sequence.
Result<OutputSize> scrub_output_size(const mlt_frame::MltFrameInput& input, double scale);
// The size rule alone, for a scale the caller checked: none for a bad
// aspect ratio, an empty picture or a width beyond 32 bits.
std::optional<OutputSize> scaled_output_size(std::uint32_t width, std::uint32_t height, double pixel_aspect_ratio,
                                             double scale);

// round(1 / scale) clamped to 1..8 for a finite scale in [0, 1); else 1.
std::uint8_t resolution_divisor_for(double scale);

// The header, then the pixel bytes unchanged.
std::vector<std::uint8_t> frame_bytes(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> pixels,
                                      double time_secs);

struct RgbaImage {
    std::vector<std::uint8_t> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The frame's rows without padding: its own bytes when already packed,
// else a copy made in `scratch`; none when its bytes are fewer than its
// rows need.
std::optional<std::span<const std::uint8_t>> packed_bgra_rows(const mlt::timeline::BgraFrame& frame,
                                                              std::vector<std::uint8_t>& scratch);

// Swaps blue and red of every pixel and drops row padding.
RgbaImage bgra_frame_to_rgba(const mlt::timeline::BgraFrame& frame);
// Nearest-sample resize of packed BGRA rows, with the same swap.
std::vector<std::uint8_t> resize_bgra_to_rgba(std::span<const std::uint8_t> bgra, std::uint32_t source_width,
                                              std::uint32_t source_height, std::uint32_t target_width,
                                              std::uint32_t target_height);
// To max(round(factor × W), 2) × max(round(factor × H), 2), nearest sample.
RgbaImage downscale_bgra_to_rgba(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                                 double factor);

}  // namespace tavik::commands::scrub
