#include "media/playability.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "bridge/compiler_convert_source.hpp"
#include "types/media_kind.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::media {

namespace {

// Frames of at most 1920 × 1080 pixels decode fast enough in software.
constexpr std::uint64_t kSoftwarePixelBudget = 2073600;

constexpr std::array<std::string_view, 5> kUnsupportedExtensions = {"r3d", "ari", "crm", "nev", "braw"};
constexpr std::array<std::string_view, 7> kStreamExtensions = {"ts", "m2ts", "mpeg", "mts", "mpg", "vob", "m2v"};
constexpr std::array<std::string_view, 5> kMovieContainers = {"mp4", "mov", "m4v", "3gp", "3g2"};
constexpr std::array<std::string_view, 5> kHardwareVideoCodecs = {"h264", "hevc", "prores", "prores_raw",
                                                                  "dvvideo"};
constexpr std::array<std::string_view, 14> kSoftwareVideoCodecs = {
    "vp8",    "vp9",       "vc1",       "h263",       "wmv3",       "mpeg4",      "dnxhd",
    "libvpx", "theora",    "msmpeg4v2", "msmpeg4v3",  "libvpx-vp9", "mpeg1video", "mpeg2video"};
constexpr std::array<std::string_view, 10> kDirectAudioCodecs = {"",     "aac",  "mp3",  "mp2",  "ac3",
                                                                 "alac", "eac3", "opus", "flac", "vorbis"};

template <std::size_t N>
bool member(const std::array<std::string_view, N>& table, std::string_view name) {
    return std::find(table.begin(), table.end(), name) != table.end();
}

// The file name's last extension, ASCII lower-cased; empty without one or
// when it is not valid UTF-8.
std::string lower_extension(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    // ".profile" has a stem and no extension, as the file system sees it.
    if (dot == std::string_view::npos || dot == 0) return {};
    std::string extension(name.substr(dot + 1));
    if (utils::lossy_utf8(extension) != extension) return {};
    std::ranges::transform(extension, extension.begin(),
                           [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return extension;
}

}  // namespace

bool is_movie_container(std::string_view extension) { return member(kMovieContainers, extension); }

bool is_software_video_codec(std::string_view codec) { return member(kSoftwareVideoCodecs, codec); }

bool is_direct_audio_codec(std::string_view codec) {
    return codec.starts_with("pcm_") || member(kDirectAudioCodecs, codec);
}

types::Playability classify_playability(std::string_view path, const types::MediaInfo& media_info) {
    using types::Playability;
    const std::string extension = lower_extension(path);
    if (member(kUnsupportedExtensions, extension)) return Playability::Unsupported;
    if (media_info.codec_video == "html-composition") return Playability::DirectPlay;
    if (types::MediaKind::from_path(path) == types::MediaKind::Image) return Playability::DirectPlay;
    if (state::compiler_convert_source::is_image_codec(media_info.codec_video) || media_info.width == 0 ||
        media_info.height == 0) {
        return Playability::DirectPlay;
    }
    if (member(kStreamExtensions, extension)) return Playability::NeedsProxy;

    const std::uint64_t pixels = std::uint64_t{media_info.width} * media_info.height;
    const bool small = pixels <= kSoftwarePixelBudget;
    const std::string_view codec = media_info.codec_video;
    bool picture_fine = false;
    if (member(kHardwareVideoCodecs, codec)) {
        picture_fine = true;
    } else if (codec.empty()) {
        picture_fine = is_movie_container(extension) || small;
    } else {
        picture_fine = is_software_video_codec(codec) && small;
    }
    if (!picture_fine) return Playability::NeedsProxy;
    if (media_info.has_audio && !is_direct_audio_codec(media_info.codec_audio)) return Playability::NeedsProxy;
    return Playability::DirectPlay;
}

}  // namespace tavik::commands::media
