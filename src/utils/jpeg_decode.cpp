#include "utils/jpeg_decode.hpp"

#include <memory>

#include <turbojpeg.h>

namespace tavik::utils {

namespace {

struct DecompressorCloser {
    void operator()(void* handle) const { tjDestroy(handle); }
};

std::string turbojpeg_message(tjhandle handle) {
    const char* text = tjGetErrorStr2(handle);
    return text != nullptr && *text != '\0' ? std::string(text) : std::string("JPEG decoding failed");
}

}  // namespace

std::expected<JpegPicture, std::string> decode_jpeg_rgba(std::span<const std::uint8_t> bytes, JpegLimits limits) {
    std::unique_ptr<void, DecompressorCloser> handle(tjInitDecompress());
    if (!handle) return std::unexpected(std::string("JPEG decoder could not be created"));
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), &width, &height,
                            &subsampling, &colorspace) != 0) {
        return std::unexpected(turbojpeg_message(handle.get()));
    }
    if (width <= 0 || height <= 0) return std::unexpected(std::string("JPEG picture has no pixels"));
    const auto w = static_cast<std::uint32_t>(width);
    const auto h = static_cast<std::uint32_t>(height);
    if (w > limits.max_side || h > limits.max_side || std::uint64_t{w} * h > limits.max_pixels) {
        return std::unexpected("JPEG picture of " + std::to_string(w) + "x" + std::to_string(h) +
                               " exceeds the decode limits");
    }
    JpegPicture picture{w, h, {}};
    picture.rgba.resize(std::size_t{w} * h * 4);
    // A damaged scan is an error, not a half-grey picture.
    if (tjDecompress2(handle.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), picture.rgba.data(), width,
                      0, height, TJPF_RGBA, TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING) != 0) {
        return std::unexpected(turbojpeg_message(handle.get()));
    }
    return picture;
}

}  // namespace tavik::utils
