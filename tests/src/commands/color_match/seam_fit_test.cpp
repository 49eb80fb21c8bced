// The seam colour fit and what the seam command checks before any render:
// the curves and their benefit test, frame sampling into RGB, seam frames
// read from files, the input key as CPython's SipHash-1-3 gives it, and the
// inputs that count as captured project media.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "commands/color_match/frames.hpp"
#include "commands/color_match/seam.hpp"
#include "commands/color_match/seam_render.hpp"
#include "commands/color_match/seam_transfer.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::commands::color_match {
namespace {

namespace fs = std::filesystem;
using seam_transfer::SeamSamplePair;

// A picture of gradients: every channel takes many values.
std::vector<std::uint8_t> gradient(std::size_t pixels, int offset) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < pixels; ++i) {
        for (int c = 0; c < 3; ++c) {
            const int v = int((i * (c + 1) * 7) % 200) + 20 + offset;
            out.push_back(std::uint8_t(std::clamp(v, 0, 255)));
        }
    }
    return out;
}

void expect_curve_shape(const seam_transfer::SeamCurve& curve) {
    EXPECT_GE(curve.front(), 0.0);
    EXPECT_LE(curve.back(), 1.0);
    for (std::size_t i = 1; i < curve.size(); ++i) ASSERT_GE(curve[i], curve[i - 1]) << i;
}

TEST(SeamFit, PairsMustBeWholeEqualRgbPixels) {
    const std::vector<std::vector<SeamSamplePair>> bad{
        {},
        {{{}, {}}},
        {{{1, 2, 3, 4}, {1, 2, 3, 4}}},
        {{{1, 2, 3}, {1, 2, 3, 4, 5, 6}}},
        {{{1, 2, 3}, {1, 2, 3}}, {{1, 2, 3}, {}}},
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        const auto fit = seam_transfer::fit_seam(bad[i]);
        ASSERT_FALSE(fit) << i;
        EXPECT_EQ(fit.error(), "seam samples must contain paired, non-empty RGB pixels");
    }
}

TEST(SeamFit, FramesThatAlreadyMatchGiveNoFit) {
    const auto frame = gradient(4000, 0);
    const std::vector<SeamSamplePair> pairs{{frame, frame}, {frame, frame}};
    const auto fit = seam_transfer::fit_seam(pairs);
    ASSERT_TRUE(fit);
    EXPECT_FALSE(*fit) << "less than one level of benefit";
    const auto curves = seam_transfer::fit_curves(pairs);
    for (std::size_t i = 0; i < 256; ++i) EXPECT_NEAR(curves.green[i], i / 255.0, 0.02) << i;
}

TEST(SeamFit, AClipDarkerThanBothSeamsIsLiftedInEveryChannel) {
    const std::vector<SeamSamplePair> pairs{{gradient(4000, -18), gradient(4000, 0)},
                                            {gradient(3000, -22), gradient(3000, -2)}};
    const auto fit = seam_transfer::fit_seam(pairs);
    ASSERT_TRUE(fit);
    ASSERT_TRUE(*fit);
    for (std::size_t c = 0; c < 3; ++c) {
        expect_curve_shape((*fit)->channel(c));
        EXPECT_GT((*fit)->channel(c)[100] * 255.0, 110.0) << c;
    }
    for (const auto& pair : pairs) {
        EXPECT_LT(seam_transfer::seam_error_after(pair, **fit), seam_transfer::seam_error_before(pair) - 10);
    }
}

TEST(SeamFrames, BgraIsSampledIntoRgbAtTheScaledSize) {
    struct Case {
        std::uint32_t width, height;
        double scale;
        std::uint32_t out_w, out_h;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const Case& c : std::vector<Case>{{1920, 1080, 0.25, 480, 270},
                                           {1920, 1080, 0.0, 1920, 1080},
                                           {1920, 1080, -0.5, 1920, 1080},
                                           {1920, 1080, nan, 1920, 1080},
                                           {1920, 1080, inf, 1920, 1080},
                                           {1920, 1080, 2.0, 1920, 1080},
                                           {1, 9, 0.25, 1, 2},
                                           {0, 9, 1.0, 0, 0}}) {
        EXPECT_EQ(frames::rgb_scaled_size(c.width, c.height, c.scale), std::make_pair(c.out_w, c.out_h))
            << c.width << "x" << c.height << " at " << c.scale;
    }
    std::vector<std::uint8_t> full(std::size_t(1920) * 1080 * 4, 7);
    EXPECT_EQ(frames::bgra_to_rgb_scaled(full.data(), full.size(), 1920, 1080, 1920 * 4, 0.25).size(), 388800u);

    // 4 × 2 pixels with 4 bytes of row padding, B G R A each.
    std::vector<std::uint8_t> padded;
    for (std::uint8_t y = 0; y < 2; ++y) {
        for (std::uint8_t x = 0; x < 4; ++x) padded.insert(padded.end(), {std::uint8_t(x), std::uint8_t(y), 200, 255});
        padded.insert(padded.end(), {0, 0, 0, 0});
    }
    EXPECT_EQ(frames::bgra_to_rgb_scaled(padded.data(), padded.size(), 4, 2, 20, 0.5),
              (std::vector<std::uint8_t>{200, 0, 0, 200, 0, 2}));
    // A buffer cut inside the second row keeps only the pixels that fit.
    EXPECT_EQ(frames::bgra_to_rgb_scaled(padded.data(), 26, 4, 2, 20, 1.0).size(), (4 + 1) * 3u);
}

class SeamInputs : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(media_ / "results");
        fs::create_directories(media_ / "frames");
        for (const char* name : {"results/clip.mp4", "frames/a.png", "frames/b.png"}) std::ofstream(media_ / name) << name;
        std::ofstream(dir_.path() / "outside.png") << "out";
    }
    std::array<std::string, 3> inputs(std::string source) const {
        return {std::move(source), (media_ / "frames/a.png").string(), (media_ / "frames/b.png").string()};
    }
    test::ScratchDir dir_{"seam-inputs"};
    fs::path media_ = fs::canonical(dir_.path()) / "Film" / ".tavik" / "ai-studio" / "media";
};

TEST_F(SeamInputs, TheKeyIsSipHashOfTheTagAndEachInputsPathSizeAndTime) {
    std::array<seam::SeamKeyInput, 3> key_inputs{{{"/p/clip.mp4", 1234, 1700000000, 5},
                                                  {"/p/ä.png", 0, -1, 999999999},
                                                  {"/p/end.png", std::uint64_t(1) << 40, 42, 0}}};
    const std::string python =
        "import struct\n"
        "b = b'seam-curves-v2' + b'\\xff'\n"
        "for p, size, secs, nanos in [(b'/p/clip.mp4', 1234, 1700000000, 5), ('/p/ä'.encode() + b'.png', 0, -1, "
        "999999999), (b'/p/end.png', 1 << 40, 42, 0)]:\n"
        "    b += p + b'\\xff' + struct.pack('<QqI', size, secs, nanos)\n"
        "print(hash(b))\n";
    const auto out = test::shell_output("PYTHONHASHSEED=0 /usr/bin/python3 -c " + test::shell_quote(python));
    ASSERT_TRUE(out);
    EXPECT_EQ(static_cast<std::int64_t>(seam::input_key(key_inputs)), std::stoll(*out));
    EXPECT_EQ(seam::seam_file_name(0xabcULL), "seam-0000000000000abc.mp4");
}

TEST_F(SeamInputs, OnlyRegularFilesInsideTheMediaFolderAreCaptured) {
    fs::create_symlink(dir_.path() / "outside.png", media_ / "frames" / "link-out.png");
    fs::create_symlink(media_ / "results" / "clip.mp4", media_ / "frames" / "link-in.mp4");
    const auto captured = seam::captured_seam_inputs(media_, inputs((media_ / "frames/link-in.mp4").string()));
    ASSERT_TRUE(captured) << captured.error().to_string();
    EXPECT_EQ((*captured)[0].path, media_ / "results" / "clip.mp4") << "a link inside is taken as its target";
    EXPECT_EQ((*captured)[1].size, std::string("frames/a.png").size());

    for (const fs::path& refused : {dir_.path() / "outside.png", media_ / "frames" / "link-out.png",
                                    media_ / "results", media_, media_.parent_path() / "media-other.mp4"}) {
        if (refused.filename() == "media-other.mp4") std::ofstream(refused) << "x";
        const auto result = seam::captured_seam_inputs(media_, inputs(refused.string()));
        ASSERT_FALSE(result) << refused;
        ASSERT_NE(result.error().as<error_kind::EditRejected>(), nullptr) << refused;
        EXPECT_EQ(result.error().as<error_kind::EditRejected>()->reason, "seam inputs must be captured project media");
    }
    const auto missing = seam::captured_seam_inputs(media_, inputs((media_ / "results/none.mp4").string()));
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().as<error_kind::Io>(), nullptr);

    // Touching an input changes its key.
    const auto before = seam::input_key(*captured);
    const fs::path a = media_ / "frames/a.png";
    fs::last_write_time(a, fs::last_write_time(a) + std::chrono::seconds(3));
    const auto touched = seam::captured_seam_inputs(media_, inputs((media_ / "results/clip.mp4").string()));
    ASSERT_TRUE(touched);
    EXPECT_NE(seam::input_key(*touched), before);
}

TEST_F(SeamInputs, SeamFramesAreDecodedResizedAndRefusedWhenShapedOtherwise) {
    const auto png = [&](const char* name, const char* size) {
        const fs::path out = dir_.path() / name;
        test::shell_output("ffmpeg -v error -y -f lavfi -i color=c=0x336699:s=" + std::string(size) +
                           " -frames:v 1 " + test::shell_quote(out.string()) + " 2>&1");
        return out;
    };
    const auto near_shape = seam::reference_rgb(png("near.png", "322x180"), 320, 180);
    ASSERT_TRUE(near_shape) << near_shape.error().to_string();
    ASSERT_EQ(near_shape->size(), 320u * 180u * 3u);
    EXPECT_NEAR((*near_shape)[3 * 500 + 0], 0x33, 2);
    EXPECT_NEAR((*near_shape)[3 * 500 + 2], 0x99, 2);

    const auto wrong_shape = seam::reference_rgb(png("square.png", "240x180"), 320, 180);
    ASSERT_FALSE(wrong_shape);
    ASSERT_NE(wrong_shape.error().as<error_kind::EditRejected>(), nullptr);
    EXPECT_EQ(wrong_shape.error().as<error_kind::EditRejected>()->reason,
              "seam frame aspect ratio differs from generated video");

    std::ofstream(dir_.path() / "junk.png") << "not a picture";
    const auto junk = seam::reference_rgb(dir_.path() / "junk.png", 320, 180);
    ASSERT_FALSE(junk);
    EXPECT_NE(junk.error().as<error_kind::EditRejected>(), nullptr);
    const auto missing = seam::reference_rgb(dir_.path() / "none.png", 320, 180);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().as<error_kind::Io>(), nullptr);
}

}  // namespace
}  // namespace tavik::commands::color_match
