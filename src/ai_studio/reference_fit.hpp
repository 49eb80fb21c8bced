#pragma once
// Fitting a reference picture to the limits a generation sets: a JPEG
// under a byte ceiling, found by trying four qualities and then shrinking
// by 0.8 per round down to a 300-pixel short side; or a PNG enlarged until
// its short side reaches a minimum edge (never shrunk). Pictures are read
// by their content within the decode limits (32768 pixels per side, 1 GiB
// of decoded picture) and refused past 80,000,000 pixels from the header,
// before any decoding. (Videos: reference_fit_plan.hpp.)

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ai_studio/studio_image.hpp"
#include "base/error.hpp"

namespace tavik::commands::reference_fit {

using ai_studio::RgbaImage;

inline constexpr std::uint64_t kPixelCap = 80000000;
inline constexpr std::uint32_t kMinFitSide = 300;
inline constexpr std::uint32_t kMaxImageEdge = 32768;

// A picture's bytes with the format found in them and the decode limits.
class ImageReader {
public:
    ImageReader(std::span<const std::uint8_t> bytes, ai_studio::ImageFormat format) : bytes_(bytes), format_(format) {}
    ai_studio::ImageFormat format() const { return format_; }
    // The stored size, from the header alone.
    Result<ai_studio::ImageSize> dimensions() const;
    // The picture as stored (no orientation applied).
    Result<RgbaImage> decode() const;

private:
    std::span<const std::uint8_t> bytes_;
    ai_studio::ImageFormat format_;
};

// Io "fit_reference_media: " + the reason when the format is not one we read.
Result<ImageReader> reader(std::span<const std::uint8_t> bytes);

// The picture turned upright by its EXIF orientation.
Result<RgbaImage> oriented_image(std::span<const std::uint8_t> bytes);

// JPEG bytes strictly shorter than `limit` (the alpha channel is dropped).
Result<std::vector<std::uint8_t>> encoded_under_limit(const RgbaImage& image, std::uint64_t limit);

// The picture as PNG at `output`; Io "fit_reference_media: fitted PNG
// exceeds byte ceiling" when it would be longer than `limit`.
Result<std::filesystem::path> write_fitted_png(const RgbaImage& image, const std::filesystem::path& output,
                                               std::optional<std::uint64_t> limit);

// `source` re-encoded as a JPEG under `limit` at `output`, in its stored
// orientation.
Result<std::filesystem::path> fit_image(const std::filesystem::path& source, const std::filesystem::path& output,
                                        std::uint64_t limit);

// `source` upright and enlarged to a short side of `min_edge` as a PNG at
// `output`; `source` itself when it already meets both limits.
Result<std::filesystem::path> fit_image_min_edge(const std::filesystem::path& source,
                                                 const std::filesystem::path& output,
                                                 std::optional<std::uint64_t> limit, std::uint32_t min_edge);

}  // namespace tavik::commands::reference_fit
