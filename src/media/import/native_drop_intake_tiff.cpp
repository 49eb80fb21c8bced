// TIFF data on the drag pasteboard (what many image applications offer
// first) turned into PNG, decoded from memory by libtiff.

#include <tiffio.h>

#include <cstring>
#include <limits>

#include "commands/native_drop_intake.hpp"
#include "thumbnails/thumbnail_png.hpp"

namespace tavik::commands::native_drop_intake {

namespace {

// A few bytes can declare an enormous picture; this many pixels (a 16k
// square) is the most a dragged picture is decoded to.
constexpr std::uint64_t kMaxPixels = 16384ull * 16384ull;

struct Memory {
    std::span<const std::uint8_t> bytes;
    toff_t at = 0;
};

tsize_t read_memory(thandle_t handle, tdata_t out, tsize_t size) {
    auto* memory = static_cast<Memory*>(handle);
    if (size <= 0 || memory->at >= memory->bytes.size()) return 0;
    const auto n = std::min<std::uint64_t>(static_cast<std::uint64_t>(size), memory->bytes.size() - memory->at);
    std::memcpy(out, memory->bytes.data() + memory->at, n);
    memory->at += n;
    return static_cast<tsize_t>(n);
}

tsize_t write_memory(thandle_t, tdata_t, tsize_t) { return -1; }

toff_t seek_memory(thandle_t handle, toff_t offset, int whence) {
    auto* memory = static_cast<Memory*>(handle);
    std::uint64_t base = 0;
    if (whence == SEEK_CUR) base = memory->at;
    if (whence == SEEK_END) base = memory->bytes.size();
    // toff_t is unsigned: a negative step arrives wrapped.
    const std::uint64_t target = base + offset;
    if (target > memory->bytes.size()) return static_cast<toff_t>(-1);
    memory->at = target;
    return memory->at;
}

int close_memory(thandle_t) { return 0; }
toff_t size_memory(thandle_t handle) { return static_cast<Memory*>(handle)->bytes.size(); }
int map_memory(thandle_t, tdata_t*, toff_t*) { return 0; }
void unmap_memory(thandle_t, tdata_t, toff_t) {}

// Broken input is answered with nothing; libtiff's own complaints would
// only clutter the terminal.
int quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

std::optional<std::vector<std::uint8_t>> tiff_to_png(std::span<const std::uint8_t> tiff) {
    if (tiff.empty()) return std::nullopt;
    Memory memory{tiff};
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return std::nullopt;
    TIFFOpenOptionsSetErrorHandlerExtR(options, &quiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, &quiet, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMaxPixels * 4 + 1));
    TIFF* image = TIFFClientOpenExt("drag", "rm", &memory, &read_memory, &write_memory, &seek_memory, &close_memory,
                                    &size_memory, &map_memory, &unmap_memory, options);
    TIFFOpenOptionsFree(options);
    if (image == nullptr) return std::nullopt;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    TIFFGetField(image, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(image, TIFFTAG_IMAGELENGTH, &height);
    std::optional<std::vector<std::uint8_t>> out;
    if (width != 0 && height != 0 && std::uint64_t{width} * height <= kMaxPixels) {
        std::vector<std::uint32_t> pixels(std::size_t{width} * height);
        if (TIFFReadRGBAImageOriented(image, width, height, pixels.data(), ORIENTATION_TOPLEFT, 0) == 1) {
            thumbnail::RgbaImage rgba;
            rgba.width = width;
            rgba.height = height;
            rgba.pixels.resize(pixels.size() * 4);
            for (std::size_t i = 0; i < pixels.size(); ++i) {
                const std::uint32_t p = pixels[i];
                rgba.pixels[i * 4] = static_cast<std::uint8_t>(TIFFGetR(p));
                rgba.pixels[i * 4 + 1] = static_cast<std::uint8_t>(TIFFGetG(p));
                rgba.pixels[i * 4 + 2] = static_cast<std::uint8_t>(TIFFGetB(p));
                rgba.pixels[i * 4 + 3] = static_cast<std::uint8_t>(TIFFGetA(p));
            }
            if (auto png = thumbnail::encode_rgba_image_to_png(rgba)) out = std::move(*png);
        }
    }
    TIFFClose(image);
    return out;
}

}  // namespace tavik::commands::native_drop_intake
