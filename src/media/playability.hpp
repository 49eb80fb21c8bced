#pragma once
// Whether a media file plays as it is, needs a proxy first, or cannot be
// previewed: decided from the file name's extension and the probed media
// info alone, never by opening the file.

#include <string_view>

#include "types/media.hpp"

namespace tavik::commands::media {

// First match wins: camera raw extensions are unsupported; HTML
// compositions, images, image codecs and files without a picture play
// directly; transport and program streams need a proxy; otherwise the
// video codec (hardware-friendly, or software-only within 1920 × 1080) and
// then the audio codec decide.
types::Playability classify_playability(std::string_view path, const types::MediaInfo& media_info);

// The vocabulary lookups, exact and case-sensitive on what they are given.
bool is_movie_container(std::string_view extension);
bool is_software_video_codec(std::string_view codec);
bool is_direct_audio_codec(std::string_view codec);

}  // namespace tavik::commands::media
