#include "tavik-mlt/media_probe/draft_decoder_binding.hpp"

#include <dlfcn.h>

#include <algorithm>

#include <gtest/gtest.h>

#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"

namespace tavik::mlt {
namespace {

using namespace std::chrono_literals;

std::filesystem::path clip() {
    return test::make_media("draft.mp4",
                            "-f lavfi -i testsrc=size=160x90:rate=25 -t 2 -c:v libx264 -g 25 -pix_fmt yuv420p");
}

std::variant<DraftDecoderApi, std::string> bound(const char* path) {
    auto library = DynamicLibrary::open(path);
    if (!library) return library.error().message;
    return DraftDecoderApi::bind(std::move(*library));
}

TEST(DraftDecoder, DecodesKeyframesAndPlaysFramesFromTheModule) {
    const auto binding = bound(TAVIK_MLT_MODULE);
    ASSERT_TRUE(std::holds_alternative<DraftDecoderApi>(binding));
    auto decoder = draft_decoder::open_with(binding, clip(), 2s, false);
    ASSERT_TRUE(decoder) << decoder.error().message();
    const auto pixels = decoder->decode_keyframe_bgra(1000, 64, 36, 2s);
    ASSERT_TRUE(pixels) << pixels.error().message();
    ASSERT_EQ(pixels->size(), 64u * 36u * 4u);
    EXPECT_TRUE(std::any_of(pixels->begin(), pixels->end(), [](auto byte) { return byte != 0 && byte != 255; }));

    auto playback = draft_decoder::open_with(binding, clip(), 2s, true);
    ASSERT_TRUE(playback) << playback.error().message();
    // Opening reads past the first packet to find the time origin; playback
    // starts from a seek.
    ASSERT_TRUE(playback->seek_ms(0, 2s));
    const auto first = playback->next_frame_bgra(32, 18, 2s);
    const auto second = playback->skip_frame_keeping_all(2s);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->first, 0);
    EXPECT_EQ(*second, 40000);
    ASSERT_TRUE(playback->seek_ms(1000, 2s));
    const auto after_seek = playback->next_frame_bgra(32, 18, 2s);
    ASSERT_TRUE(after_seek);
    EXPECT_EQ(after_seek->first, 1'000'000);
}

TEST(DraftDecoder, ChecksTimeoutsAndSizesBeforeTheModuleIsCalled) {
    const auto binding = bound(TAVIK_MLT_MODULE);
    const auto refused = [&](std::chrono::nanoseconds timeout) {
        const auto opened = draft_decoder::open_with(binding, clip(), timeout, false);
        return opened ? std::string() : opened.error().message();
    };
    const auto timeout_text = "MLT could not probe media at " + clip().string() +
                              ": draft timeout must be within 1..=600000 milliseconds";
    EXPECT_EQ(refused(0ms), timeout_text);
    EXPECT_EQ(refused(999'999ns), timeout_text);
    EXPECT_EQ(refused(600001ms), timeout_text);
    EXPECT_EQ(refused(600000ms), "");

    auto decoder = draft_decoder::open_with(binding, clip(), 2s, false);
    ASSERT_TRUE(decoder);
    const auto size_text = [&](int width, int height) {
        const auto decoded = decoder->decode_keyframe_bgra(0, width, height, 2s);
        return decoded ? std::string() : decoded.error().message();
    };
    EXPECT_TRUE(size_text(1, 100).ends_with(": invalid draft size 1x100"));
    EXPECT_TRUE(size_text(16385, 100).ends_with(": invalid draft size 16385x100"));
    EXPECT_EQ(size_text(2, 2), "");
}

TEST(DraftDecoder, RefusesPathsThatAreNoRegularFile) {
    const auto binding = bound(TAVIK_MLT_MODULE);
    for (const auto& path : {std::filesystem::path("/nonexistent/a.mp4"), test::media_dir()}) {
        const auto opened = draft_decoder::open_with(binding, path, 2s, false);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().message(),
                  "MLT could not probe media at " + path.string() + ": source file does not exist or is not a regular file");
    }
}

TEST(DraftDecoder, AModuleWithoutEveryPlaybackExportKeepsKeyframeDrafts) {
    testing::internal::CaptureStderr();
    const auto binding = bound(TAVIK_FAKE_MODULE);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, std::string("tavik-mlt: ") + TAVIK_FAKE_MODULE +
                           " has no playback decoder exports; playback stays on the graph\n");
    ASSERT_TRUE(std::holds_alternative<DraftDecoderApi>(binding));

    void* fake = dlopen(TAVIK_FAKE_MODULE, RTLD_NOW | RTLD_LOCAL);
    const auto set_code = reinterpret_cast<void (*)(std::int32_t)>(dlsym(fake, "fake_module_set_code"));
    const auto closed = reinterpret_cast<int (*)()>(dlsym(fake, "fake_module_closed"));
    const int closed_before = closed();
    {
        auto decoder = draft_decoder::open_with(binding, clip(), 1s, false);
        ASSERT_TRUE(decoder);
        set_code(0);
        EXPECT_TRUE(decoder->decode_keyframe_bgra(0, 4, 4, 1s));
        EXPECT_FALSE(decoder->next_frame_bgra(4, 4, 1s));
        const struct {
            std::int32_t code;
            const char* text;
        } codes[] = {{-2, "draft decoder lost its source"},
                     {-3, "keyframe draft timed out"},
                     {-4, "tavik_draft_decoder_decode rejected its arguments"},
                     {-5, "FFmpeg could not decode the keyframe"},
                     {-6, "no frame at the requested keyframe"},
                     {-7, "tavik_draft_decoder_decode returned -7"}};
        for (const auto& c : codes) {
            set_code(c.code);
            const auto decoded = decoder->decode_keyframe_bgra(0, 4, 4, 1s);
            ASSERT_FALSE(decoded);
            EXPECT_TRUE(decoded.error().message().ends_with(std::string(": ") + c.text)) << decoded.error().message();
        }
        auto moved = std::move(*decoder);
        (void)moved;
    }
    EXPECT_EQ(closed() - closed_before, 1);
    const auto playback = draft_decoder::open_with(binding, clip(), 1s, true);
    ASSERT_FALSE(playback);
    EXPECT_TRUE(playback.error().message().ends_with(
        ": the Tavik module has no playback decoder; rebuild native/mlt-tavik"));
    dlclose(fake);
}

TEST(DraftDecoder, AnUnboundModuleIsReportedOnEveryOpen) {
    const std::variant<DraftDecoderApi, std::string> binding = std::string("no libmlttavik candidate could be loaded: x");
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto opened = draft_decoder::open_with(binding, clip(), 1s, false);
        ASSERT_FALSE(opened);
        EXPECT_TRUE(opened.error().message().ends_with(
            ": draft decoder unavailable: no libmlttavik candidate could be loaded: x"));
    }
    auto library = DynamicLibrary::open(TAVIK_FAKE_MLT);
    ASSERT_TRUE(library);
    const auto missing = DraftDecoderApi::bind(std::move(*library));
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_TRUE(std::get<std::string>(missing).starts_with(std::string(TAVIK_FAKE_MLT) +
                                                           " does not export tavik_draft_decoder_open ("));
    EXPECT_TRUE(std::get<std::string>(missing).ends_with("); rebuild native/mlt-tavik"));
}

TEST(DraftDecoder, TheRuntimeBindsTheModuleOfItsRepository) {
    auto decoder = test::real_runtime().open_draft_decoder(clip(), 2s);
    ASSERT_TRUE(decoder) << decoder.error().message();
    EXPECT_TRUE(decoder->decode_keyframe_bgra(0, 16, 16, 2s));
}

}  // namespace
}  // namespace tavik::mlt
