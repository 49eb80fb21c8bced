#pragma once
// Whether a file's container lets a demuxer seek straight to a keyframe,
// which decides whether MLT's avformat producer may skip its seek pre-roll.

#include <filesystem>

namespace tavik::mlt::media_probe {

// True only when the container is recognised and carries its own seek
// index (MP4/MOV, Matroska, AVI, MXF …). MPEG program and transport
// streams, raw elementary streams and any file that cannot be probed
// answer false. One bounded probe of the file's first bytes per path,
// kept until the file's size or modification time changes.
bool container_has_seek_index(const std::filesystem::path& path);

}  // namespace tavik::mlt::media_probe
