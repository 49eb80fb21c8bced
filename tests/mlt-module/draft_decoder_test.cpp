#include "draft_decoder.hpp"
#include "mlt-module/support/mlt_env.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tavik::module::test {
namespace {

// Makes `name` with ffmpeg from a lavfi source and encoder arguments, once.
std::string make_media(const std::string& name, const std::string& arguments) {
    const auto path = scratch_dir() / name;
    if (!std::filesystem::exists(path)) {
        const auto result =
            run_command("ffmpeg -nostdin -loglevel error -y " + arguments + " '" + path.string() + "'");
        EXPECT_EQ(result.status, 0) << "ffmpeg could not make " << path;
    }
    return path.string();
}

// 3 s of 160x120 at 25 fps, a keyframe every 20 frames, with B-frames.
std::string h264_clip() {
    return make_media("clip.mp4", "-f lavfi -i testsrc2=size=160x120:rate=25:duration=3 -c:v libx264 "
                                  "-g 20 -keyint_min 20 -sc_threshold 0 -bf 2 -pix_fmt yuv420p");
}

std::vector<double> ffprobe_times(const std::string& path, const std::string& options, const std::string& entry) {
    const auto result = run_command("ffprobe -v error -select_streams v:0 " + options + " -show_entries frame=" +
                                    entry + " -of csv=p=0 '" + path + "'");
    EXPECT_EQ(result.status, 0);
    std::vector<double> times;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line != "N/A") {
            times.push_back(std::stod(line));
        }
    }
    return times;
}

// The picture ffmpeg makes at `seconds`, scaled bilinearly to BGRA.
RgbaImage ffmpeg_picture(const std::string& path, double seconds, int width, int height) {
    const auto result = run_command("ffmpeg -nostdin -loglevel error -ss " + std::to_string(seconds) + " -i '" +
                                    path + "' -frames:v 1 -vf scale=" + std::to_string(width) + ":" +
                                    std::to_string(height) + ":flags=bilinear -pix_fmt bgra -f rawvideo -");
    RgbaImage image;
    if (result.status == 0 && result.output.size() == static_cast<size_t>(width) * height * 4) {
        image.width = width;
        image.height = height;
        image.pixels.assign(result.output.begin(), result.output.end());
    }
    return image;
}

struct DecoderClose {
    void operator()(tavik_draft_decoder* decoder) const { tavik_draft_decoder_close(decoder); }
};
using Decoder = std::unique_ptr<tavik_draft_decoder, DecoderClose>;

RgbaImage decode_picture(tavik_draft_decoder* decoder, uint32_t time_ms, int width, int height,
                         int32_t* status = nullptr) {
    RgbaImage image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4, 7)};
    const int32_t result = tavik_draft_decoder_decode(decoder, time_ms, width, height, image.pixels.data(),
                                                      width * 4, 5000);
    if (status != nullptr) {
        *status = result;
    }
    return image;
}

TEST(DraftDecoder, KeyframePicturesMatchFfmpegSeek) {
    const std::string path = h264_clip();
    Decoder decoder(tavik_draft_decoder_open(path.c_str(), 5000));
    ASSERT_NE(decoder, nullptr);
    struct Case {
        uint32_t time_ms;
        double keyframe_seconds;
        int width;
        int height;
    };
    // A time between keyframes gives the keyframe at or before it.
    for (const Case& c : {Case{0, 0.0, 160, 120}, Case{1000, 0.8, 160, 120}, Case{2400, 2.4, 80, 60},
                          Case{1700, 1.6, 320, 240}}) {
        int32_t status = 1;
        const RgbaImage ours = decode_picture(decoder.get(), c.time_ms, c.width, c.height, &status);
        ASSERT_EQ(status, 0) << c.time_ms;
        const RgbaImage reference = ffmpeg_picture(path, c.keyframe_seconds, c.width, c.height);
        ASSERT_FALSE(reference.pixels.empty());
        EXPECT_GE(psnr_rgb(ours, reference), 40.0) << "at " << c.time_ms << " ms";
        for (size_t i = 3; i < ours.pixels.size(); i += 4) {
            ASSERT_EQ(ours.pixels[i], 255);
        }
    }
}

TEST(DraftDecoder, FitsIntoTheRectangleWithOpaqueBars) {
    const std::string path = h264_clip();
    Decoder decoder(tavik_draft_decoder_open(path.c_str(), 5000));
    ASSERT_NE(decoder, nullptr);
    // 4:3 into a square: 120 rows of picture, 20 rows of bars above and below.
    const RgbaImage square = decode_picture(decoder.get(), 0, 160, 160);
    const RgbaImage reference = ffmpeg_picture(path, 0.0, 160, 120);
    for (int y : {0, 19, 140, 159}) {
        for (int x = 0; x < 160; ++x) {
            const uint8_t* pixel = &square.pixels[(static_cast<size_t>(y) * 160 + x) * 4];
            ASSERT_EQ(pixel[0] + pixel[1] + pixel[2], 0) << x << "," << y;
            ASSERT_EQ(pixel[3], 255);
        }
    }
    RgbaImage inner{160, 120, {}};
    inner.pixels.assign(square.pixels.begin() + 20 * 160 * 4, square.pixels.begin() + 140 * 160 * 4);
    EXPECT_GE(psnr_rgb(inner, reference), 40.0);
    // An odd output width: the fitted width is made even and the last
    // column stays black.
    const RgbaImage odd = decode_picture(decoder.get(), 0, 81, 60);
    for (int y = 0; y < 60; ++y) {
        const uint8_t* pixel = &odd.pixels[(static_cast<size_t>(y) * 81 + 80) * 4];
        ASSERT_EQ(pixel[0] + pixel[1] + pixel[2], 0);
        ASSERT_EQ(pixel[3], 255);
    }
}

TEST(DraftDecoder, PlaybackTimesFollowFfprobe) {
    const std::string path = h264_clip();
    Decoder decoder(tavik_draft_decoder_open_playback(path.c_str(), 5000));
    ASSERT_NE(decoder, nullptr);
    const std::vector<double> expected = ffprobe_times(path, "", "best_effort_timestamp_time");
    ASSERT_EQ(expected.size(), 75u);
    ASSERT_EQ(tavik_draft_decoder_seek(decoder.get(), 0, 5000), 0);
    std::vector<uint8_t> pixels(64 * 48 * 4);
    for (size_t i = 0; i < expected.size(); ++i) {
        int64_t time_us = -1;
        int32_t status = 0;
        if (i % 3 == 2) {
            status = tavik_draft_decoder_skip_all_us(decoder.get(), 5000, &time_us);
        } else {
            status = tavik_draft_decoder_next_us(decoder.get(), 64, 48, pixels.data(), 64 * 4, 5000, &time_us);
        }
        ASSERT_EQ(status, 0) << i;
        EXPECT_NEAR(static_cast<double>(time_us), (expected[i] - expected[0]) * 1e6, 1.0) << i;
    }
    // Past the end the drained decoder answers end of stream.
    int64_t time_us = -1;
    EXPECT_EQ(tavik_draft_decoder_next_us(decoder.get(), 64, 48, pixels.data(), 64 * 4, 5000, &time_us), -5);
    // A failed call leaves the handle usable: a seek repositions it.
    ASSERT_EQ(tavik_draft_decoder_seek(decoder.get(), 2000, 5000), 0);
    ASSERT_EQ(tavik_draft_decoder_next_us(decoder.get(), 64, 48, pixels.data(), 64 * 4, 5000, &time_us), 0);
    EXPECT_EQ(time_us, 1600000);
}

TEST(DraftDecoder, RefusesBadArguments) {
    const std::string path = h264_clip();
    EXPECT_EQ(tavik_draft_decoder_open(path.c_str(), 0), nullptr);
    EXPECT_EQ(tavik_draft_decoder_open_playback(path.c_str(), 600001), nullptr);
    EXPECT_EQ(tavik_draft_decoder_open("", 1000), nullptr);
    EXPECT_EQ(tavik_draft_decoder_open(nullptr, 1000), nullptr);
    EXPECT_EQ(tavik_draft_decoder_open((scratch_dir() / "missing.mp4").c_str(), 1000), nullptr);
    const std::string audio = make_media("tone.wav", "-f lavfi -i sine=duration=0.2");
    EXPECT_EQ(tavik_draft_decoder_open(audio.c_str(), 1000), nullptr);
    Decoder keyframes(tavik_draft_decoder_open(path.c_str(), 600000));
    ASSERT_NE(keyframes, nullptr);
    std::vector<uint8_t> pixels(64 * 48 * 4);
    uint8_t* buffer = pixels.data();
    int64_t time_us = 0;
    struct Case {
        int width;
        int height;
        int stride;
        int timeout;
        int32_t expected;
    };
    for (const Case& c : {Case{1, 48, 64 * 4, 1000, -4}, Case{64, 1, 64 * 4, 1000, -4},
                          Case{64, 48, 64 * 4 - 1, 1000, -4}, Case{64, 48, 64 * 4, 0, -4},
                          Case{64, 48, 64 * 4, 600001, -4}, Case{64, 48, 64 * 4, 1, 0}}) {
        const int32_t status =
            tavik_draft_decoder_decode(keyframes.get(), 0, c.width, c.height, buffer, c.stride, c.timeout);
        // A one-millisecond budget may run out; it is accepted, not refused.
        if (c.expected == 0) {
            EXPECT_NE(status, -4);
        } else {
            EXPECT_EQ(status, c.expected) << c.width << "x" << c.height << " stride " << c.stride;
        }
    }
    EXPECT_EQ(tavik_draft_decoder_decode(keyframes.get(), 0, 64, 48, nullptr, 256, 1000), -4);
    EXPECT_EQ(tavik_draft_decoder_decode(nullptr, 0, 64, 48, buffer, 256, 1000), -4);
    // The sequential calls belong to playback mode.
    EXPECT_EQ(tavik_draft_decoder_seek(keyframes.get(), 0, 1000), -4);
    EXPECT_EQ(tavik_draft_decoder_next_us(keyframes.get(), 64, 48, buffer, 256, 1000, &time_us), -4);
    EXPECT_EQ(tavik_draft_decoder_skip_us(keyframes.get(), 1000, &time_us), -4);
    EXPECT_EQ(tavik_draft_decoder_skip_all_us(keyframes.get(), 1000, &time_us), -4);
    tavik_draft_decoder_close(nullptr);
    EXPECT_EQ(tavik_gpu_fit_create(), nullptr);
}

TEST(DraftDecoder, UnknownOrMissingHardwareFallsBackToSoftware) {
    const std::string path = h264_clip();
    for (const char* value : {"none", "no-such-device", "vaapi"}) {
        setenv("TAVIK_DRAFT_HWACCEL", value, 1);
        Decoder decoder(tavik_draft_decoder_open(path.c_str(), 5000));
        ASSERT_NE(decoder, nullptr) << value;
        int32_t status = 1;
        decode_picture(decoder.get(), 0, 64, 48, &status);
        EXPECT_EQ(status, 0) << value;
    }
    unsetenv("TAVIK_DRAFT_HWACCEL");
}

TEST(MediaProbes, KeyframeListEqualsFfprobe) {
    const std::string path = h264_clip();
    const std::vector<double> expected = ffprobe_times(path, "-skip_frame nokey", "pts_time");
    ASSERT_EQ(expected.size(), 4u);
    std::vector<uint32_t> times(16, 0xffffffffu);
    const int32_t count = tavik_probe_keyframes_ms(path.c_str(), 5000, times.data(), 16);
    ASSERT_EQ(count, 4);
    std::vector<uint32_t> found(times.begin(), times.begin() + count);
    std::sort(found.begin(), found.end());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(found[i], static_cast<uint32_t>(std::lround((expected[i] - expected[0]) * 1000.0)));
    }
    EXPECT_EQ(found[0], 0u);
    // Too small an array: the whole count, the first entries written.
    std::vector<uint32_t> small(3, 0xffffffffu);
    EXPECT_EQ(tavik_probe_keyframes_ms(path.c_str(), 60001, small.data(), 3), 4);
    EXPECT_EQ(small[0], times[0]);
    EXPECT_EQ(small[2], times[2]);
    EXPECT_EQ(tavik_probe_keyframes_ms(path.c_str(), 5000, nullptr, 0), 4);
    EXPECT_EQ(tavik_probe_keyframes_ms(path.c_str(), 5000, nullptr, 1), -4);
    EXPECT_EQ(tavik_probe_keyframes_ms(path.c_str(), 5000, times.data(), -1), -4);
    EXPECT_EQ(tavik_probe_keyframes_ms("", 5000, nullptr, 0), -4);
    EXPECT_EQ(tavik_probe_keyframes_ms(path.c_str(), 600001, nullptr, 0), -4);
    EXPECT_EQ(tavik_probe_keyframes_ms((scratch_dir() / "missing.mp4").c_str(), 5000, nullptr, 0), -2);
}

TEST(MediaProbes, AlphaFollowsThePixelFormat) {
    const std::string source = "-f lavfi -i testsrc2=size=64x48:rate=25:duration=0.2,format=rgba ";
    struct Case {
        std::string file;
        std::string arguments;
        int32_t expected;
    };
    const Case cases[] = {
        {"qtrle.mov", source + "-c:v qtrle -pix_fmt argb", 1},
        {"png.mov", source + "-c:v png -pix_fmt rgba", 1},
        {"prores4444.mov", source + "-c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le", 1},
        {"plain.mp4", source + "-c:v libx264 -pix_fmt yuv420p", 0},
        {"audio.wav", "-f lavfi -i sine=duration=0.2", -1},
    };
    for (const Case& c : cases) {
        const std::string path = make_media(c.file, c.arguments);
        EXPECT_EQ(tavik_probe_video_has_alpha(path.c_str(), 5000), c.expected) << c.file;
    }
    EXPECT_EQ(tavik_probe_video_has_alpha(make_media("plain.mp4", "").c_str(), 60001), -4);
    EXPECT_EQ(tavik_probe_video_has_alpha(nullptr, 5000), -4);
    EXPECT_EQ(tavik_probe_video_has_alpha((scratch_dir() / "missing.mov").c_str(), 5000), -2);
    EXPECT_EQ(tavik_pixel_format_has_alpha("yuva420p"), 1);
    EXPECT_EQ(tavik_pixel_format_has_alpha("yuv420p"), 0);
    EXPECT_EQ(tavik_pixel_format_has_alpha("no-such-format"), -1);
    EXPECT_EQ(tavik_pixel_format_has_alpha(""), -1);
    EXPECT_EQ(tavik_pixel_format_has_alpha(nullptr), -1);
}

// A loopback server that takes connections and never answers.
class SilentServer {
public:
    SilentServer() {
        socket_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(socket_, 8) == 0 &&
            ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            port_ = ntohs(address.sin_port);
        }
    }
    ~SilentServer() { ::close(socket_); }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/clip.mp4"; }
    int port() const { return port_; }

private:
    int socket_ = -1;
    int port_ = 0;
};

TEST(MediaProbes, SilentServerHitsTheDeadline) {
    SilentServer server;
    ASSERT_NE(server.port(), 0);
    const std::string url = server.url();
    EXPECT_EQ(tavik_probe_video_has_alpha(url.c_str(), 300), -3);
    EXPECT_EQ(tavik_probe_keyframes_ms(url.c_str(), 300, nullptr, 0), -3);
    EXPECT_EQ(tavik_draft_decoder_open(url.c_str(), 300), nullptr);
}

} // namespace
} // namespace tavik::module::test
