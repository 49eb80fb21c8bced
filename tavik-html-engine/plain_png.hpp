#pragma once
// The browser's captures are always the same plain kind of PNG: 8-bit RGB
// or RGBA, not interlaced, no palette or transparency chunk. Decoding that
// kind directly (libdeflate's inflate, which is several times zlib's speed,
// and one pass that unfilters, swaps to BGRA and premultiplies) is most of
// a frame's decode time saved; anything else is libpng's.

#include <cstdint>
#include <span>
#include <vector>

namespace tavik::html_engine {

struct BgraPicture;

// Decodes a plain PNG into `out` as premultiplied BGRA, the same pixels as
// libpng's decode gives; false, leaving `out` unspecified, for any other
// PNG and for any damage (a bad chunk CRC, a stream of the wrong length),
// which the caller then hands to libpng for its verdict.
bool decode_plain_png(std::span<const std::uint8_t> png, BgraPicture& out);

}  // namespace tavik::html_engine
