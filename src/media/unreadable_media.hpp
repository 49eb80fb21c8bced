#pragma once
// Why a file the media engine could not probe is no media, in the words the
// bin shows: the engine's own failure text ("avformat producer creation
// failed") reads the same for an empty file, a file of stray bytes and a
// container that holds only subtitles or data, and names none of them.

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace tavik::commands::media {

enum class UnreadableMedia {
    EmptyFile,       // zero bytes
    NotMedia,        // no demuxer reads the bytes as video or audio
    NoVideoOrAudio,  // a container whose streams are neither (subtitles, data)
};

// "empty file", "not a media file", "no video or audio stream".
std::string_view unreadable_media_text(UnreadableMedia cause);

// Blocking: opens the file with FFmpeg's demuxers to tell why it is no
// media. None when the file is not there or cannot be read (the engine's
// failure says more then), or when it holds a video or audio stream whose
// picture size or sample rate can be read (the engine failed for another
// reason).
std::optional<UnreadableMedia> unreadable_media_cause(const std::filesystem::path& path);

// MediaProbe "{cause}: {file name}", the file name as text with invalid
// UTF-8 replaced (the whole path when it has no last component).
TavikError unreadable_media_error(UnreadableMedia cause, const std::filesystem::path& path);

}  // namespace tavik::commands::media
