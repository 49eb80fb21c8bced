#pragma once
// Reading a painted buffer: the request id in its strip, and the PNG
// captures the browser sends decoded to premultiplied BGRA.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavik::html_engine {

struct StripRead {
    std::uint32_t id = 0;
    // Rows above the strip: the composition picture.
    std::uint32_t picture_rows = 0;
};

// The id painted into the strip of a width × height BGRA buffer of a
// composition of composition_width × composition_height CSS pixels, or none
// when the strip does not decode (too short, a cell outside the buffer, not
// opaque, neither dark nor light).
std::optional<StripRead> read_strip(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t composition_width, std::uint32_t composition_height);

struct BgraPicture {
    std::vector<std::uint8_t> pixels;  // premultiplied BGRA
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A PNG decoded to premultiplied BGRA; the decoder's message on failure.
std::expected<BgraPicture, std::string> decode_png_premultiplied(std::span<const std::uint8_t> png);
// The same by libpng alone, whatever the kind of PNG: what the plain
// decoder's pixels are held to.
std::expected<BgraPicture, std::string> decode_png_premultiplied_by_libpng(std::span<const std::uint8_t> png);

// The bytes of the base64 text the browser sends its captures and PDFs in
// (standard alphabet, padded), or none. A capture is megabytes of it on
// every frame, so this decodes four symbols at a time.
std::optional<std::vector<std::uint8_t>> decode_capture_base64(std::string_view text);
// The same into `out`, whose capacity a caller decoding every frame keeps;
// false when the text is not base64 (`out` is then unspecified).
bool decode_capture_base64_into(std::string_view text, std::vector<std::uint8_t>& out);

}  // namespace tavik::html_engine
