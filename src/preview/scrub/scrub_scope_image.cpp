#include "preview/scrub/scrub_scope_image.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <system_error>

#include "utils/image_header.hpp"
#include "utils/libav.hpp"
#include "utils/path_components.hpp"
#include "utils/unique_fd.hpp"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace tavik::commands::scrub {

namespace fs = std::filesystem;
namespace av = utils::libav;

namespace {

TavikError open_failed(const std::string& why) { return TavikError::internal("image open failed: " + why); }
TavikError guess_failed(const std::string& why) { return TavikError::internal("image format guess failed: " + why); }
TavikError decode_failed(const std::string& why) { return TavikError::internal("image decode failed: " + why); }

std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8);
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return le16(b, at) | (le16(b, at + 2) << 16);
}
std::uint32_t le24(std::span<const std::uint8_t> b, std::size_t at) {
    return le16(b, at) | (std::uint32_t{b[at + 2]} << 16);
}
bool starts_with(std::span<const std::uint8_t> b, std::size_t at, std::string_view text) {
    return b.size() >= at + text.size() && std::memcmp(b.data() + at, text.data(), text.size()) == 0;
}

const std::string kTruncated = "the image header is truncated";

std::expected<OutputSize, std::string> webp_size(std::span<const std::uint8_t> b) {
    if (starts_with(b, 12, "VP8 ")) {
        if (b.size() < 30) return std::unexpected(kTruncated);
        if (b[23] != 0x9D || b[24] != 0x01 || b[25] != 0x2A) return std::unexpected("the WebP frame is damaged");
        return OutputSize{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
    }
    if (starts_with(b, 12, "VP8L")) {
        if (b.size() < 25) return std::unexpected(kTruncated);
        if (b[20] != 0x2F) return std::unexpected("the WebP frame is damaged");
        const std::uint32_t bits = le32(b, 21);
        return OutputSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
    }
    if (starts_with(b, 12, "VP8X")) {
        if (b.size() < 30) return std::unexpected(kTruncated);
        return OutputSize{le24(b, 24) + 1, le24(b, 27) + 1};
    }
    return std::unexpected("the WebP image has no frame header");
}

std::expected<OutputSize, std::string> bmp_size(std::span<const std::uint8_t> b) {
    if (b.size() < 18) return std::unexpected(kTruncated);
    const std::uint32_t header = le32(b, 14);
    if (header == 12) {
        if (b.size() < 22) return std::unexpected(kTruncated);
        return OutputSize{le16(b, 18), le16(b, 20)};
    }
    if (b.size() < 26) return std::unexpected(kTruncated);
    const auto width = static_cast<std::int32_t>(le32(b, 18));
    const auto height = static_cast<std::int32_t>(le32(b, 22));
    if (width <= 0 || height == 0 || height == INT32_MIN) return std::unexpected("the BMP size is invalid");
    return OutputSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(std::abs(height))};
}

AVCodecID codec_of(ScopeImageFormat format) {
    switch (format) {
        case ScopeImageFormat::Png: return AV_CODEC_ID_PNG;
        case ScopeImageFormat::Jpeg: return AV_CODEC_ID_MJPEG;
        case ScopeImageFormat::WebP: return AV_CODEC_ID_WEBP;
        case ScopeImageFormat::Bmp: return AV_CODEC_ID_BMP;
        case ScopeImageFormat::Gif: return AV_CODEC_ID_GIF;
    }
    return AV_CODEC_ID_NONE;
}

// swscale wants the full-range flag instead of the deprecated J formats.
AVPixelFormat plain_format(AVPixelFormat format, bool& full_range) {
    full_range = true;
    switch (format) {
        case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
        default: full_range = false; return format;
    }
}

std::expected<std::vector<std::uint8_t>, TavikError> read_file(const fs::path& path) {
    const int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (raw < 0) return std::unexpected(open_failed(std::generic_category().message(errno)));
    utils::UniqueFd fd(raw);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(open_failed(std::generic_category().message(errno)));
    if (!S_ISREG(info.st_mode)) return std::unexpected(open_failed("not a regular file"));
    if (static_cast<std::uint64_t>(info.st_size) > kScopeImageMaxFileBytes) {
        return std::unexpected(open_failed("the file is larger than 512 MiB"));
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(guess_failed(std::generic_category().message(errno)));
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

Result<RgbaImage> decode_bytes(ScopeImageFormat format, std::span<const std::uint8_t> bytes, OutputSize size,
                               std::uint32_t max_width) {
    const AVCodec* codec = avcodec_find_decoder(codec_of(format));
    if (codec == nullptr) return std::unexpected(decode_failed("no decoder for this format"));
    std::unique_ptr<AVCodecContext, av::CodecClose> context(avcodec_alloc_context3(codec));
    if (!context) return std::unexpected(decode_failed("out of memory"));
    // The header was checked already; this holds the decoder to it too.
    context->max_pixels = static_cast<std::int64_t>(kScopeImageMaxPixels);
    if (const int opened = avcodec_open2(context.get(), codec, nullptr); opened < 0) {
        return std::unexpected(decode_failed(av::error_text(opened)));
    }
    std::unique_ptr<AVPacket, av::PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, av::FrameFree> frame(av_frame_alloc());
    if (!packet || !frame || bytes.size() > static_cast<std::size_t>(INT32_MAX) ||
        av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) {
        return std::unexpected(decode_failed("out of memory"));
    }
    std::memcpy(packet->data, bytes.data(), bytes.size());
    if (const int sent = avcodec_send_packet(context.get(), packet.get()); sent < 0) {
        return std::unexpected(decode_failed(av::error_text(sent)));
    }
    avcodec_send_packet(context.get(), nullptr);
    if (const int got = avcodec_receive_frame(context.get(), frame.get()); got < 0) {
        return std::unexpected(decode_failed(av::error_text(got)));
    }
    const auto width = static_cast<std::uint32_t>(std::max(frame->width, 0));
    const auto height = static_cast<std::uint32_t>(std::max(frame->height, 0));
    // The header's size was the one checked against the limits.
    if (width != size.width || height != size.height) {
        return std::unexpected(decode_failed("the decoded picture is not the size its header gives"));
    }

    std::uint32_t out_width = width;
    std::uint32_t out_height = height;
    if (max_width != 0 && width > max_width) {
        out_width = max_width;
        const double scaled = std::round(static_cast<double>(height) * max_width / width);
        out_height = static_cast<std::uint32_t>(std::max(scaled, 1.0));
    }
    bool full_range = false;
    const AVPixelFormat source = plain_format(static_cast<AVPixelFormat>(frame->format), full_range);
    std::unique_ptr<SwsContext, av::ScaleFree> scale(
        sws_getContext(static_cast<int>(width), static_cast<int>(height), source, static_cast<int>(out_width),
                       static_cast<int>(out_height), AV_PIX_FMT_RGBA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!scale) return std::unexpected(decode_failed("unsupported pixel format"));
    if (full_range) {
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(scale.get(), coefficients, 1, coefficients, 1, 0, 1 << 16, 1 << 16);
    }
    RgbaImage image;
    image.width = out_width;
    image.height = out_height;
    image.pixels.resize(std::size_t{out_width} * out_height * 4);
    std::uint8_t* planes[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(out_width * 4), 0, 0, 0};
    const int rows = sws_scale(scale.get(), frame->data, frame->linesize, 0, static_cast<int>(height), planes, strides);
    if (rows != static_cast<int>(out_height)) return std::unexpected(decode_failed("the picture could not be converted"));
    return image;
}

}  // namespace

std::optional<ScopeImageFormat> guess_scope_image_format(std::span<const std::uint8_t> head) {
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (head.size() >= sizeof kPng && std::memcmp(head.data(), kPng, sizeof kPng) == 0) return ScopeImageFormat::Png;
    if (head.size() >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return ScopeImageFormat::Jpeg;
    if (starts_with(head, 0, "RIFF") && starts_with(head, 8, "WEBP")) return ScopeImageFormat::WebP;
    if (starts_with(head, 0, "GIF87a") || starts_with(head, 0, "GIF89a")) return ScopeImageFormat::Gif;
    if (starts_with(head, 0, "BM") && head.size() >= 18) return ScopeImageFormat::Bmp;
    return std::nullopt;
}

std::expected<OutputSize, std::string> scope_image_header_size(ScopeImageFormat format,
                                                               std::span<const std::uint8_t> bytes) {
    switch (format) {
        case ScopeImageFormat::Png:
        case ScopeImageFormat::Jpeg: {
            const auto size =
                format == ScopeImageFormat::Png ? utils::png_header_size(bytes) : utils::jpeg_header_size(bytes);
            if (!size) return std::unexpected("the image header holds no picture size");
            return OutputSize{size->width, size->height};
        }
        case ScopeImageFormat::WebP: return webp_size(bytes);
        case ScopeImageFormat::Bmp: return bmp_size(bytes);
        case ScopeImageFormat::Gif:
            if (bytes.size() < 10) return std::unexpected(kTruncated);
            return OutputSize{le16(bytes, 6), le16(bytes, 8)};
    }
    return std::unexpected(kTruncated);
}

Result<fs::path> confine_scope_image_path(const std::string& path, const ScopeImageRoots& roots) {
    std::error_code ec;
    const fs::path canonical = fs::canonical(fs::path(path), ec);
    if (ec) return std::unexpected(open_failed(ec.message()));
    if (!fs::is_regular_file(canonical, ec)) return std::unexpected(open_failed("not a regular file"));
    if (roots.project_folder) {
        const fs::path folder = fs::canonical(*roots.project_folder, ec);
        std::string rest;
        if (!ec && utils::strip_path_prefix(canonical.native(), folder.native(), rest)) return canonical;
    }
    for (const fs::path& file : roots.media_files) {
        const fs::path allowed = fs::canonical(file, ec);
        if (!ec && allowed == canonical) return canonical;
    }
    return std::unexpected(open_failed("the path is outside the open project"));
}

Result<RgbaImage> decode_scope_image(const fs::path& path, std::uint32_t max_width) {
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const std::optional<ScopeImageFormat> format = guess_scope_image_format(*bytes);
    if (!format) return std::unexpected(decode_failed("the image format could not be determined"));
    auto size = scope_image_header_size(*format, *bytes);
    if (!size) return std::unexpected(decode_failed(size.error()));
    if (size->width == 0 || size->height == 0) return std::unexpected(decode_failed("the image is empty"));
    if (size->width > kScopeImageMaxSide || size->height > kScopeImageMaxSide ||
        std::uint64_t{size->width} * size->height > kScopeImageMaxPixels) {
        return std::unexpected(decode_failed("the image is " + std::to_string(size->width) + "x" +
                                             std::to_string(size->height) +
                                             ", larger than 16384 on a side or 268435456 pixels"));
    }
    return decode_bytes(*format, *bytes, *size, max_width);
}

}  // namespace tavik::commands::scrub
