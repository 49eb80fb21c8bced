#pragma once
// Media made by ffmpeg at test time and described by ffprobe: the facts a
// media item of the pool holds about a file, read from the oracle rather
// than from our own probe.

#include <filesystem>
#include <optional>
#include <string>

#include "types/media.hpp"

namespace tavik::test {

// Runs `ffmpeg -y -v error <arguments> <output>`; false when ffmpeg fails
// (a missing encoder or filter), so the caller can skip with a reason.
bool make_media_with_ffmpeg(const std::filesystem::path& output, const std::string& arguments);

// ffprobe's view of one stream of the file, as the pool keeps it: the
// picture as displayed (a quarter display turn exchanges the stored width
// and height and inverts the sample aspect), frame rate, codecs, audio
// layout, duration, the clockwise display rotation, and the colour tags as
// the file's source metadata. Nothing when ffprobe fails.
std::optional<types::MediaItem> probe_media_item(const std::filesystem::path& file);

// ffprobe's text for one entry of the first video stream, e.g.
// "sample_aspect_ratio" -> "4:3".
std::string ffprobe_video_entry(const std::filesystem::path& file, const std::string& entry);

}  // namespace tavik::test
