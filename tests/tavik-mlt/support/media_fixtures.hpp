#pragma once
// The media the probe tests read, made by ffmpeg at test time.

#include <filesystem>

namespace tavik::mlt::test {

// 2 s of 160x90 H.264 at 25 fps tagged BT.709 limited range, with 48 kHz
// stereo AAC.
std::filesystem::path plain_clip();
// plain_clip() remuxed with a 90° rotation tag.
std::filesystem::path rotated_clip();
// H.264 with 4:3 sample aspect.
std::filesystem::path anamorphic_clip();
// QuickTime RLE with alpha (argb).
std::filesystem::path alpha_clip();
// H.264 with a keyframe every 12 frames.
std::filesystem::path gop12_clip();
// Matroska with 25 frames 40 ms apart, then frames further apart.
std::filesystem::path vfr_clip();
// 1 s of AAC, no video.
std::filesystem::path tone();

}  // namespace tavik::mlt::test
