#include "tests/tavik-mlt/timeline/graph_harness.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include <gtest/gtest.h>

#include "support/shell_command.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::mlt::timeline::testing {

namespace {

std::filesystem::path made(const std::string& name, const std::string& arguments) {
    (void)odd_dir();
    return mlt::test::make_media(odd_dir().filename().string() + "/" + name, arguments);
}

}  // namespace

const std::filesystem::path& odd_dir() {
    static const std::filesystem::path dir = [] {
        auto folder = mlt::test::media_dir() / "graph: a?b c";
        std::filesystem::create_directories(folder);
        return folder;
    }();
    return dir;
}

const std::filesystem::path& dump_dir() {
    static const std::filesystem::path dir = [] {
        auto folder = mlt::test::media_dir() / "dumps: a b";
        std::filesystem::create_directories(folder);
        return folder;
    }();
    return dir;
}

const std::filesystem::path& pattern_clip() {
    static const auto file = made(
        "pattern 1: a?.mp4",
        "-f lavfi -i testsrc=size=320x180:rate=25:duration=3 -f lavfi -i "
        "sine=frequency=440:duration=3 -c:v libx264 -g 1 -crf 12 -pix_fmt yuv420p -c:a aac -shortest");
    return file;
}

const std::filesystem::path& second_clip() {
    static const auto file = made("second?.mp4",
                                  "-f lavfi -i testsrc2=size=320x180:rate=25:duration=2 -c:v libx264 "
                                  "-g 1 -crf 12 -pix_fmt yuv420p");
    return file;
}

const std::filesystem::path& still_image() {
    static const auto file =
        made("still: 1.png", "-f lavfi -i smptebars=size=320x180:rate=1 -frames:v 1");
    return file;
}

std::vector<std::uint8_t> melt_frame(const std::filesystem::path& dump, std::uint32_t frame,
                                     std::uint32_t width, std::uint32_t height) {
    const auto out = dump.parent_path() / (dump.stem().string() + "-" + std::to_string(frame) + ".rgba");
    std::filesystem::remove(out);
    const std::string command =
        std::string(TAVIK_PEER_ENV) + "MLT_REPOSITORY=" + tavik::test::shell_quote(TAVIK_MLT_REPOSITORY) +
        " MLT_DATA=" + tavik::test::shell_quote(TAVIK_MLT_DATA) + " FREI0R_PATH=/nonexistent " +
        "melt -quiet " + tavik::test::shell_quote(dump.string()) + " in=" + std::to_string(frame) +
        " out=" + std::to_string(frame) + " -consumer " +
        tavik::test::shell_quote("avformat:" + out.string()) +
        " f=rawvideo vcodec=rawvideo pix_fmt=rgba an=1 real_time=0 rescale=bilinear 2>&1";
    // melt now and then stops its consumer before a lone frame is written
    // when the machine is busy; a second run writes it.
    std::optional<std::string> ran;
    std::vector<std::uint8_t> bytes;
    for (int attempt = 0; attempt < 3 && bytes.empty(); ++attempt) {
        ran = tavik::test::shell_output(command);
        std::ifstream in(out, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    EXPECT_TRUE(ran.has_value()) << command;
    EXPECT_EQ(bytes.size(), std::size_t{width} * height * 4) << command << "\n" << ran.value_or("");
    return bytes;
}

std::vector<std::vector<std::uint8_t>> ffmpeg_frames(const std::filesystem::path& file,
                                                     std::uint32_t width, std::uint32_t height) {
    const auto out = dump_dir() / (file.stem().string() + ".frames.rgba");
    const std::string command = "ffmpeg -nostdin -y -v error -i " +
                                tavik::test::shell_quote("file:" + file.string()) +
                                " -f rawvideo -pix_fmt rgba -s " + std::to_string(width) + "x" +
                                std::to_string(height) + " " +
                                tavik::test::shell_quote("file:" + out.string());
    EXPECT_TRUE(tavik::test::shell_output(command).has_value()) << command;
    std::ifstream in(out, std::ios::binary);
    const std::vector<std::uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t size = std::size_t{width} * height * 4;
    std::vector<std::vector<std::uint8_t>> frames;
    for (std::size_t at = 0; at + size <= all.size(); at += size) {
        frames.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                            all.begin() + static_cast<std::ptrdiff_t>(at + size));
    }
    return frames;
}

std::size_t closest_frame(const BgraFrame& rendered,
                          const std::vector<std::vector<std::uint8_t>>& frames) {
    std::size_t best = 0;
    double best_mean = 1e9;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const double mean = difference(rendered, frames[i]).mean;
        if (mean < best_mean) {
            best_mean = mean;
            best = i;
        }
    }
    return best;
}

PixelDifference difference(const BgraFrame& bgra, const std::vector<std::uint8_t>& rgba) {
    PixelDifference d;
    const auto bytes = bgra.bytes.bytes();
    if (bytes.size() != rgba.size() || rgba.empty()) return {255, 255};
    double sum = 0;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        const int deltas[] = {bytes[i] - rgba[i + 2], bytes[i + 1] - rgba[i + 1],
                              bytes[i + 2] - rgba[i], bytes[i + 3] - rgba[i + 3]};
        for (const int delta : deltas) {
            const int magnitude = std::abs(delta);
            sum += magnitude;
            d.max = std::max(d.max, magnitude);
        }
    }
    d.mean = sum / static_cast<double>(rgba.size());
    return d;
}

std::array<double, 4> channel_means(const BgraFrame& bgra) {
    std::array<double, 4> sums{};
    const auto bytes = bgra.bytes.bytes();
    for (std::size_t i = 0; i < bytes.size(); ++i) sums[i % 4] += bytes[i];
    const double pixels = static_cast<double>(bytes.size() / 4);
    for (double& s : sums) s /= pixels;
    return sums;
}

}  // namespace tavik::mlt::timeline::testing
