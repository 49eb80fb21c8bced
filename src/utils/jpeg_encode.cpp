#include "utils/jpeg_encode.hpp"

#include <limits>
#include <memory>

#include <turbojpeg.h>

namespace tavik::utils {

namespace {

struct CompressorCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};

struct TurboBufferFree {
    void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_jpeg_rgb(std::span<const std::uint8_t> rgb,
                                                                      std::uint32_t width, std::uint32_t height,
                                                                      int quality) {
    constexpr auto kIntMax = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
    if (width == 0 || height == 0 || width > kIntMax / 3 || height > kIntMax) {
        return std::unexpected(std::string("JPEG picture size is invalid"));
    }
    if (rgb.size() < std::size_t{width} * height * 3) {
        return std::unexpected(std::string("JPEG picture bytes fall short of its size"));
    }
    std::unique_ptr<void, CompressorCloser> handle(tjInitCompress());
    if (!handle) return std::unexpected(std::string("JPEG encoder could not be created"));
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int failed = tjCompress2(handle.get(), rgb.data(), static_cast<int>(width), 0, static_cast<int>(height),
                                   TJPF_RGB, &out, &size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
    std::unique_ptr<unsigned char, TurboBufferFree> owned(out);
    if (failed != 0) {
        const char* text = tjGetErrorStr2(handle.get());
        return std::unexpected(text != nullptr && *text != '\0' ? std::string(text)
                                                                : std::string("JPEG encoding failed"));
    }
    return std::vector<std::uint8_t>(out, out + size);
}

}  // namespace tavik::utils
