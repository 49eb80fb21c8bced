#include "commands/media_artwork.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "audio/audio_source.hpp"
#include "media/find_media.hpp"
#include "persistence/active_root.hpp"
#include "thumbnails/thumbnail_cache.hpp"
#include "thumbnails/thumbnail_png.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/atomic_write.hpp"
#include "utils/base64.hpp"
#include "utils/image_header.hpp"
#include "utils/libav.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::media_artwork {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

TavikError invalid(std::string message) { return TavikError::edit_rejected(std::move(message)); }

TavikError too_large() { return invalid("Thumbnail exceeds 4 MiB"); }

// ---- Recognising and decoding the picture ----------------------------------

enum class ImageFormat { Png, Jpeg, Gif, WebP, Bmp, Tiff };

std::string_view format_name(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
            return "PNG";
        case ImageFormat::Jpeg:
            return "JPEG";
        case ImageFormat::Gif:
            return "GIF";
        case ImageFormat::WebP:
            return "WebP";
        case ImageFormat::Bmp:
            return "BMP";
        case ImageFormat::Tiff:
            return "TIFF";
    }
    return "image";
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic, std::size_t at = 0) {
    return bytes.size() >= at + magic.size() && std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

// By the decoders' magic numbers in the first 16 bytes.
std::optional<ImageFormat> guess_format(std::span<const std::uint8_t> bytes) {
    if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
    if (starts_with(bytes, "\xff\xd8\xff")) return ImageFormat::Jpeg;
    if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return ImageFormat::Gif;
    if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return ImageFormat::WebP;
    if (starts_with(bytes, "BM")) return ImageFormat::Bmp;
    if (starts_with(bytes, std::string_view("II*\0", 4)) || starts_with(bytes, std::string_view("MM\0*", 4))) {
        return ImageFormat::Tiff;
    }
    return std::nullopt;
}

std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t le24(std::span<const std::uint8_t> b, std::size_t at) { return le16(b, at) | (b[at + 2] << 16); }
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
    return le16(b, at) | (static_cast<std::uint32_t>(le16(b, at + 2)) << 16);
}

std::optional<utils::ImageHeaderSize> gif_size(std::span<const std::uint8_t> b) {
    if (b.size() < 10) return std::nullopt;
    return utils::ImageHeaderSize{le16(b, 6), le16(b, 8)};
}

std::optional<utils::ImageHeaderSize> bmp_size(std::span<const std::uint8_t> b) {
    if (b.size() < 26) return std::nullopt;
    if (le32(b, 14) == 12) return utils::ImageHeaderSize{le16(b, 18), le16(b, 20)};
    const auto width = static_cast<std::int32_t>(le32(b, 18));
    const auto height = static_cast<std::int32_t>(le32(b, 22));  // negative: rows top down
    if (width < 0 || height == INT32_MIN) return std::nullopt;
    return utils::ImageHeaderSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(std::abs(height))};
}

std::optional<utils::ImageHeaderSize> webp_size(std::span<const std::uint8_t> b) {
    if (starts_with(b, "VP8X", 12) && b.size() >= 30) return utils::ImageHeaderSize{le24(b, 24) + 1, le24(b, 27) + 1};
    if (starts_with(b, "VP8L", 12) && b.size() >= 25 && b[20] == 0x2f) {
        const std::uint32_t bits = le32(b, 21);
        return utils::ImageHeaderSize{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
    }
    if (starts_with(b, "VP8 ", 12) && b.size() >= 30 && starts_with(b, "\x9d\x01\x2a", 23)) {
        return utils::ImageHeaderSize{le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff};
    }
    return std::nullopt;
}

// ImageWidth (256) and ImageLength (257) of the first directory.
std::optional<utils::ImageHeaderSize> tiff_size(std::span<const std::uint8_t> b) {
    if (b.size() < 8) return std::nullopt;
    const bool big = b[0] == 'M';
    auto u16 = [&](std::size_t at) -> std::uint32_t { return big ? (b[at] << 8) | b[at + 1] : le16(b, at); };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return big ? (u16(at) << 16) | u16(at + 2) : le32(b, at);
    };
    const std::uint64_t directory = u32(4);
    if (directory + 2 > b.size()) return std::nullopt;
    const std::uint32_t entries = u16(directory);
    std::optional<std::uint32_t> width, height;
    for (std::uint32_t i = 0; i < entries; ++i) {
        const std::uint64_t at = directory + 2 + std::uint64_t{i} * 12;
        if (at + 12 > b.size()) return std::nullopt;
        const std::uint32_t tag = u16(at);
        const std::uint32_t type = u16(at + 2);
        if (tag != 256 && tag != 257) continue;
        std::uint32_t value = 0;
        if (type == 3) value = u16(at + 8);
        else if (type == 4) value = u32(at + 8);
        else return std::nullopt;
        (tag == 256 ? width : height) = value;
    }
    if (!width || !height) return std::nullopt;
    return utils::ImageHeaderSize{*width, *height};
}

std::optional<utils::ImageHeaderSize> header_size(ImageFormat format, std::span<const std::uint8_t> bytes) {
    switch (format) {
        case ImageFormat::Png:
            return utils::png_header_size(bytes);
        case ImageFormat::Jpeg:
            return utils::jpeg_header_size(bytes);
        case ImageFormat::Gif:
            return gif_size(bytes);
        case ImageFormat::WebP:
            return webp_size(bytes);
        case ImageFormat::Bmp:
            return bmp_size(bytes);
        case ImageFormat::Tiff:
            return tiff_size(bytes);
    }
    return std::nullopt;
}

AVCodecID codec_of(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
            return AV_CODEC_ID_PNG;
        case ImageFormat::Jpeg:
            return AV_CODEC_ID_MJPEG;
        case ImageFormat::Gif:
            return AV_CODEC_ID_GIF;
        case ImageFormat::WebP:
            return AV_CODEC_ID_WEBP;
        case ImageFormat::Bmp:
            return AV_CODEC_ID_BMP;
        case ImageFormat::Tiff:
            return AV_CODEC_ID_TIFF;
    }
    return AV_CODEC_ID_NONE;
}

// The first picture of the bytes as straight RGBA, through FFmpeg's still
// decoders; the decoder refuses anything past the side limits before it
// allocates, whatever the header claimed.
std::expected<thumbnail::RgbaImage, std::string> decode_rgba(ImageFormat format, std::span<const std::uint8_t> bytes) {
    namespace av = utils::libav;
    const std::string kind(format_name(format));
    const AVCodec* codec = avcodec_find_decoder(codec_of(format));
    if (codec == nullptr) return std::unexpected("no " + kind + " decoder is available");
    std::unique_ptr<AVCodecContext, av::CodecClose> context(avcodec_alloc_context3(codec));
    if (!context) return std::unexpected(std::string("out of memory"));
    context->thread_count = 1;
    context->max_pixels = std::int64_t{kMaxArtworkSide} * kMaxArtworkSide;
    if (const int opened = avcodec_open2(context.get(), codec, nullptr); opened < 0) {
        return std::unexpected("cannot open the " + kind + " decoder: " + av::error_text(opened));
    }
    std::unique_ptr<AVPacket, av::PacketFree> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, av::FrameFree> frame(av_frame_alloc());
    if (!packet || !frame || av_new_packet(packet.get(), static_cast<int>(bytes.size())) < 0) {
        return std::unexpected(std::string("out of memory"));
    }
    std::memcpy(packet->data, bytes.data(), bytes.size());
    packet->flags |= AV_PKT_FLAG_KEY;
    int status = avcodec_send_packet(context.get(), packet.get());
    if (status < 0) return std::unexpected("Format error decoding " + kind + ": " + av::error_text(status));
    avcodec_send_packet(context.get(), nullptr);
    status = avcodec_receive_frame(context.get(), frame.get());
    if (status < 0) return std::unexpected("Format error decoding " + kind + ": " + av::error_text(status));
    const int width = frame->width;
    const int height = frame->height;
    if (width <= 0 || height <= 0) return std::unexpected("Format error decoding " + kind + ": empty picture");

    std::unique_ptr<SwsContext, av::ScaleFree> scale(
        sws_getContext(width, height, static_cast<AVPixelFormat>(frame->format), width, height, AV_PIX_FMT_RGBA,
                       SWS_POINT, nullptr, nullptr, nullptr));
    if (!scale) return std::unexpected("cannot convert the " + kind + " picture's pixel format");
    // The scaler's vector code writes past the end of tightly packed rows:
    // it gets a frame of FFmpeg's own alignment, copied out row by row.
    std::unique_ptr<AVFrame, av::FrameFree> rgba(av_frame_alloc());
    if (!rgba) return std::unexpected(std::string("out of memory"));
    rgba->format = AV_PIX_FMT_RGBA;
    rgba->width = width;
    rgba->height = height;
    if (av_frame_get_buffer(rgba.get(), 0) < 0) return std::unexpected(std::string("out of memory"));
    if (sws_scale(scale.get(), frame->data, frame->linesize, 0, height, rgba->data, rgba->linesize) != height) {
        return std::unexpected("cannot convert the " + kind + " picture's pixel format");
    }
    thumbnail::RgbaImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    const std::size_t row = std::size_t{image.width} * 4;
    image.pixels.resize(row * image.height);
    for (std::size_t y = 0; y < image.height; ++y) {
        std::memcpy(image.pixels.data() + y * row, rgba->data[0] + y * static_cast<std::size_t>(rgba->linesize[0]), row);
    }
    return image;
}

// ---- Reading the picture's bytes --------------------------------------------

bool is_data_url(std::string_view text) { return text.size() >= 11 && text.starts_with("data:image/"); }

// At most one byte past the limit is read, so a file that grows (or a
// special file that never ends) cannot make the read unbounded.
Result<Bytes> read_picture_file(const std::string& path) {
    utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return std::unexpected(invalid(os_error_text(errno)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(invalid(os_error_text(errno)));
    // A device or a pipe has no size to check and may never end.
    if (!S_ISREG(st.st_mode)) return std::unexpected(invalid("Thumbnail is not a regular file"));
    if (static_cast<std::uint64_t>(st.st_size) > kMaxArtworkBytes) return std::unexpected(too_large());
    Bytes bytes(kMaxArtworkBytes + 1);
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::unexpected(invalid(os_error_text(errno)));
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    bytes.resize(filled);
    return bytes;
}

runtime::Task<ipc::Answer> set_media_thumbnail_call(const ipc::IpcCall& call) {
    auto session = ipc::session_arg(call, "state");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto app = ipc::app_arg(call, "app");
    if (!app) co_return ipc::message_failure(app.error().message);
    auto media_id = ipc::json_arg<std::string>(call, "mediaId");
    if (!media_id) co_return ipc::message_failure(media_id.error().message);
    auto picture = ipc::json_arg<std::string>(call, "thumbnail");
    if (!picture) co_return ipc::message_failure(picture.error().message);
    auto expected_root = ipc::json_arg<std::string>(call, "expectedProjectRoot");
    if (!expected_root) co_return ipc::message_failure(expected_root.error().message);
    auto path = co_await set_media_thumbnail((*session)->shared_state(), *app, std::move(*media_id),
                                             std::move(*picture), std::move(*expected_root));
    co_return ipc::to_answer(path);
}

}  // namespace

Result<Bytes> artwork_png(const std::string& source) {
    Bytes bytes;
    if (is_data_url(source)) {
        if (source.size() > kMaxDataUrlChars) return std::unexpected(too_large());
        const auto marker = source.find(";base64,");
        if (marker == std::string::npos) return std::unexpected(invalid("Invalid thumbnail data URL"));
        auto decoded = utils::base64_decode_strict(std::string_view(source).substr(marker + 8));
        if (!decoded) return std::unexpected(invalid(std::move(decoded.error())));
        bytes = std::move(*decoded);
    } else {
        auto read = read_picture_file(source);
        if (!read) return std::unexpected(std::move(read.error()));
        bytes = std::move(*read);
    }
    if (bytes.size() > kMaxArtworkBytes) return std::unexpected(too_large());

    const std::span<const std::uint8_t> head(bytes.data(), std::min<std::size_t>(bytes.size(), 16));
    const std::optional<ImageFormat> format = guess_format(head);
    if (!format) return std::unexpected(invalid("The image format could not be determined"));
    const auto size = header_size(*format, bytes);
    if (!size) {
        return std::unexpected(invalid("Format error decoding " + std::string(format_name(*format)) +
                                       ": the picture's size cannot be read from its header"));
    }
    if (size->width == 0 || size->height == 0 || size->width > kMaxArtworkSide || size->height > kMaxArtworkSide) {
        return std::unexpected(invalid("Invalid thumbnail dimensions"));
    }
    auto image = decode_rgba(*format, bytes);
    if (!image) return std::unexpected(invalid(std::move(image.error())));
    // The header is what was checked; a decoder that disagrees with it
    // would store a picture outside the limits.
    if (image->width > kMaxArtworkSide || image->height > kMaxArtworkSide) {
        return std::unexpected(invalid("Invalid thumbnail dimensions"));
    }
    auto png = thumbnail::encode_rgba_image_to_png(*image);
    if (!png) return std::unexpected(invalid(png.error().to_string()));
    return std::move(*png);
}

runtime::Task<Result<std::string>> set_media_thumbnail(std::shared_ptr<state::app::AppState> state,
                                                       platform::AppHandle* app, std::string media_id,
                                                       std::string picture, std::string expected_project_root) {
    auto lifecycle = co_await state->project.lifecycle->lock();
    const std::optional<std::string> root_text = co_await project::media_actions::active_project_root(*state);
    if (!root_text) co_return std::unexpected(invalid("No project is open"));

    std::error_code ec;
    const fs::path root = fs::canonical(*root_text, ec);
    if (ec) co_return std::unexpected(invalid(os_error_text(ec.value())));
    const fs::path expected = fs::canonical(expected_project_root, ec);
    if (ec) co_return std::unexpected(invalid(os_error_text(ec.value())));
    if (root != expected) co_return std::unexpected(invalid("Project changed while saving audio artwork"));

    const std::optional<utils::Uuid> id = utils::Uuid::parse(media_id);
    if (!id) co_return std::unexpected(invalid(json::detail::uuid_parse_error(media_id)));
    const std::optional<types::MediaItem> item = co_await media::find_media(*state, *id);
    if (!item) co_return std::unexpected(invalid("Media item not found"));
    if (item->media_info.width != 0 || !item->media_info.has_audio) {
        co_return std::unexpected(invalid("Audio artwork requires an audio-only item"));
    }
    auto encode = [picture = std::move(picture)] { return artwork_png(picture); };
    auto encoded = co_await commands::audio_source::join_blocking(std::move(encode));
    if (!encoded) co_return std::unexpected(invalid(std::move(encoded.error())));
    if (!*encoded) co_return std::unexpected(std::move(encoded->error()));

    auto written = co_await thumbnail::write_cached_thumbnail(
        root, item->file_path, std::string(encoded->value().begin(), encoded->value().end()));
    if (!written) co_return std::unexpected(invalid(std::move(written.error())));
    const fs::path destination = std::move(*written);

    // A machine-local cache pointer: recorded, never marked for saving.
    {
        auto project = co_await state->project.project.write();
        for (types::MediaItem& media : project->media_items) {
            if (media.id == *id) media.thumbnail_path = destination.string();
        }
    }
    {
        auto loaded = co_await state->project.media_by_id.write();
        if (auto it = loaded->find(*id); it != loaded->end()) it->second.thumbnail_path = destination.string();
    }
    std::string destination_text = utils::lossy_utf8(destination.native());
    if (app != nullptr) {
        app->emit_all("thumbnail-ready", nlohmann::json{{"media_id", media_id}, {"thumbnail_path", destination_text}});
    }
    co_return destination_text;
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::register_async_handler(dispatcher, "set_media_thumbnail", &set_media_thumbnail_call);
}

}  // namespace tavik::commands::media_artwork
