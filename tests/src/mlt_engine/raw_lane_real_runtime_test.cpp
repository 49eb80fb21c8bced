// Keyframe drafts decoded through the module on the real runtime, checked
// against ffmpeg's own decode of the same keyframe at the same size, and the
// registry's limits on open decoders and kept pictures.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "mlt_engine/raw_lane.hpp"
#include "support/shell_command.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::mlt_engine {
namespace {

namespace fs = std::filesystem;

// 4 s at 25 fps, a keyframe every second.
fs::path clip() {
    return mlt::test::make_media("draft_lane.mp4",
                                 "-f lavfi -i testsrc2=size=320x180:rate=25 -t 4 -c:v libx264 -g 25 "
                                 "-keyint_min 25 -sc_threshold 0 -pix_fmt yuv420p");
}

RawDraft draft_of(const fs::path& file, std::uint32_t keyframe_ms) {
    RawDraft draft;
    draft.file_path = file.string();
    draft.keyframe_ms = keyframe_ms;
    return draft;
}

// ffmpeg's RGBA picture of the frame at `seconds`, scaled bilinearly.
std::string ffmpeg_rgba(const fs::path& file, double seconds, std::uint32_t width, std::uint32_t height) {
    const std::string command = "ffmpeg -v error -ss " + std::to_string(seconds) + " -i " +
                                test::shell_quote(file.string()) + " -frames:v 1 -vf scale=" + std::to_string(width) +
                                ":" + std::to_string(height) + ":flags=bilinear -pix_fmt rgba -f rawvideo -";
    return test::shell_output(command).value_or("");
}

// Over the colour channels; alpha is not compared.
double psnr(const std::vector<std::uint8_t>& a, const std::string& b) {
    double squared = 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = double(a[i]) - double(static_cast<std::uint8_t>(b[i]));
        squared += d * d;
        ++count;
    }
    if (squared == 0) return INFINITY;
    return 10 * std::log10(255.0 * 255.0 / (squared / double(count)));
}

TEST(DraftDecoderOnTheRealRuntime, DraftsMatchFfmpegsKeyframeDecode) {
    const auto& runtime = mlt::test::real_runtime();
    DraftRegistry registry;
    struct Case {
        std::uint32_t keyframe_ms, width, height;
    };
    for (const Case c : {Case{2000, 320, 180}, Case{1000, 160, 90}, Case{0, 320, 180}}) {
        const auto picture = registry.decode(runtime, draft_of(clip(), c.keyframe_ms), c.width, c.height);
        ASSERT_TRUE(picture) << picture.error().message();
        ASSERT_EQ((*picture)->size(), std::size_t{c.width} * c.height * 4);
        const std::string expected = ffmpeg_rgba(clip(), c.keyframe_ms / 1000.0, c.width, c.height);
        ASSERT_EQ(expected.size(), (*picture)->size());
        EXPECT_GE(psnr(**picture, expected), 40.0) << c.keyframe_ms << " at " << c.width << "x" << c.height;
        EXPECT_EQ((**picture)[3], 255) << "opaque";
    }
    // A later keyframe is another picture.
    const auto one = registry.decode(runtime, draft_of(clip(), 1000), 160, 90);
    const auto three = registry.decode(runtime, draft_of(clip(), 3000), 160, 90);
    ASSERT_TRUE(one && three);
    EXPECT_NE(**one, **three);
}

TEST(DraftDecoderOnTheRealRuntime, PicturesAreKeptLeastRecentlyUsedFirst) {
    const auto& runtime = mlt::test::real_runtime();
    DraftRegistry registry;
    const auto decode = [&](std::uint32_t width) {
        const auto picture = registry.decode(runtime, draft_of(clip(), 1000), width, 16);
        EXPECT_TRUE(picture) << picture.error().message();
    };
    decode(16);
    decode(16);
    EXPECT_EQ(registry.decodes(), 1u) << "the same keyframe at the same size decodes once";
    for (std::uint32_t i = 1; i < DraftRegistry::kMaxPictures; ++i) decode(16 + 2 * i);
    EXPECT_EQ(registry.decodes(), 24u);
    decode(16);  // a hit: now the most recently used
    EXPECT_EQ(registry.decodes(), 24u);
    decode(100);  // the 25th picture pushes out the least recently used: width 18
    const auto keys = registry.picture_keys();
    ASSERT_EQ(keys.size(), DraftRegistry::kMaxPictures);
    EXPECT_EQ(keys.front().width, 20u);
    EXPECT_EQ(keys[keys.size() - 2].width, 16u);
    EXPECT_EQ(keys.back().width, 100u);
    decode(18);
    EXPECT_EQ(registry.decodes(), 26u) << "a picture pushed out decodes again";
    EXPECT_EQ(registry.decoder_paths(), (std::vector<std::string>{clip().string()})) << "one decoder for the file";
}

TEST(DraftDecoderOnTheRealRuntime, ASeventhFileClosesTheLeastRecentlyUsedDecoder) {
    const auto& runtime = mlt::test::real_runtime();
    DraftRegistry registry;
    std::vector<std::string> files;
    for (int i = 0; i < 7; ++i) {
        const fs::path copy = mlt::test::media_dir() / ("draft_lane_" + std::to_string(i) + ".mp4");
        fs::copy_file(clip(), copy, fs::copy_options::overwrite_existing);
        files.push_back(copy.string());
    }
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(registry.decode(runtime, draft_of(files[i], 0), 32, 18));
    ASSERT_TRUE(registry.decode(runtime, draft_of(files[0], 1000), 32, 18));  // file 0 used again
    ASSERT_TRUE(registry.decode(runtime, draft_of(files[6], 0), 32, 18));
    EXPECT_EQ(registry.decoder_paths(),
              (std::vector<std::string>{files[2], files[3], files[4], files[5], files[0], files[6]}));
    // Pictures of a closed decoder's file stay until pushed out themselves.
    EXPECT_EQ(registry.picture_keys()[1].path, files[1]);
    ASSERT_TRUE(registry.decode(runtime, draft_of(files[1], 2000), 32, 18)) << "and it opens again";
    EXPECT_EQ(registry.decoder_paths().back(), files[1]);
}

TEST(DraftDecoderOnTheRealRuntime, OpenAndDecodeErrorsAreAnswered) {
    const auto& runtime = mlt::test::real_runtime();
    DraftRegistry registry;
    const fs::path missing = mlt::test::media_dir() / "no-such-draft.mp4";
    const auto opened = registry.decode(runtime, draft_of(missing, 0), 32, 18);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().message().ends_with(": source file does not exist or is not a regular file"))
        << opened.error().message();
    EXPECT_TRUE(registry.decoder_paths().empty());

    const auto refused = registry.decode(runtime, draft_of(clip(), 0), 1, 100);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().ends_with(": invalid draft size 1x100")) << refused.error().message();
    EXPECT_EQ(registry.decoder_paths().size(), 1u) << "the decoder stays open";
    EXPECT_TRUE(registry.picture_keys().empty());
}

TEST(DraftDecoderOnTheRealRuntime, ConcurrentDecodesShareOneDecoderAndOnePicturePerFile) {
    const auto& runtime = mlt::test::real_runtime();
    DraftRegistry registry;
    const fs::path other = mlt::test::media_dir() / "draft_lane_parallel.mp4";
    fs::copy_file(clip(), other, fs::copy_options::overwrite_existing);
    std::vector<DraftPicture> pictures(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            const fs::path file = i % 2 == 0 ? clip() : other;
            if (auto picture = registry.decode(runtime, draft_of(file, 2000), 64, 36)) pictures[i] = *picture;
        });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& picture : pictures) {
        ASSERT_NE(picture, nullptr);
        EXPECT_EQ(*picture, *pictures[0]) << "the same keyframe of the same bytes";
    }
    EXPECT_EQ(registry.decoder_paths().size(), 2u);
    EXPECT_EQ(registry.picture_keys().size(), 2u);
}

}  // namespace
}  // namespace tavik::mlt_engine
