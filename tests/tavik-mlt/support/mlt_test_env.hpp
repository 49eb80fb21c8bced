#pragma once
// What the binding's tests share: the build's MLT repository with the
// module, the process's real runtime on it, media made by ffmpeg at test
// time, and ffprobe as the oracle.

#include <filesystem>
#include <cstdint>
#include <string>
#include <vector>

#include "tavik-mlt/runtime.hpp"

namespace tavik::mlt::test {

// Debian's MLT started once per process on the build's repository (our
// module included), with the build's data folder.
const MltRuntime& real_runtime();

// A folder for this process's media, removed at exit.
const std::filesystem::path& media_dir();

// `name` in media_dir(), made once per process with
// `ffmpeg -y -v error <arguments> <file>`; the test fails when ffmpeg does.
std::filesystem::path make_media(const std::string& name, const std::string& arguments);

// ffprobe's answer, trimmed: `ffprobe -v error <arguments> <file>`.
std::string ffprobe(const std::filesystem::path& file, const std::string& arguments);

// The video stream's packets as ffprobe lists them: presentation time in
// whole milliseconds and whether the packet is a keyframe.
struct ProbedPacket {
    std::uint32_t ms;
    bool keyframe;
};
std::vector<ProbedPacket> ffprobe_video_packets(const std::filesystem::path& file);

}  // namespace tavik::mlt::test
