#pragma once
// The pictures the AI studio prepares for a generation (crop sketches,
// fitted references): read from a file's content whatever its name says,
// within limits checked from the header before any pixel is decoded, and
// held as straight 8-bit RGBA.
//
//   auto format = sniff_image_format(bytes);           // Png, Jpeg, Webp or none
//   auto size = read_image_size(bytes);                // from the header alone
//   auto image = decode_image(bytes, kStudioDecodeLimits);
//   auto upright = decode_oriented_image(bytes, kStudioDecodeLimits);  // EXIF applied

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace tavik::commands::ai_studio {

enum class ImageFormat { Png, Jpeg, Webp };

// Straight 8-bit RGBA, rows top down without padding.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
    friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const ImageSize&, const ImageSize&) = default;
};

struct DecodeLimits {
    std::uint32_t max_side = 0;        // pixels per side
    std::uint64_t max_memory_bytes = 0;  // of the decoded RGBA picture
};

// The limits every studio input is decoded under: 32768 pixels per side and
// 1 GiB of decoded picture.
inline constexpr DecodeLimits kStudioDecodeLimits{32768, std::uint64_t{1} << 30};

// The largest picture file read whole: well above any picture within the
// decode limits, small enough that a stray huge file fails clearly.
inline constexpr std::uintmax_t kMaxImageFileBytes = std::uintmax_t{1} << 30;

// A file's bytes (as the file reader answers them) as a byte span.
inline std::span<const std::uint8_t> byte_span(const std::string& bytes) {
    return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}

// The format the bytes begin with; none for anything else.
std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> bytes);

// The picture's stored size (before any orientation), or the reason it
// cannot be read.
std::expected<ImageSize, std::string> read_image_size(std::span<const std::uint8_t> bytes);

// The picture as stored, or the decoder's message ("image format is not
// recognised", "image of 40000x10 exceeds the decode limits", …).
std::expected<RgbaImage, std::string> decode_image(std::span<const std::uint8_t> bytes, DecodeLimits limits);

// The picture turned upright by the orientation its EXIF data records.
std::expected<RgbaImage, std::string> decode_oriented_image(std::span<const std::uint8_t> bytes, DecodeLimits limits);

// Writes all of `bytes` into `path` (mode 0666 before the umask): a new
// file when `exclusive` (failing when one exists), else created or
// truncated.
std::expected<void, std::error_code> write_file_bytes(const std::filesystem::path& path,
                                                      std::span<const std::uint8_t> bytes, bool exclusive);

}  // namespace tavik::commands::ai_studio
