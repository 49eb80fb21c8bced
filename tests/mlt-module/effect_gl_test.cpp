// GL effect frames: texture requests and the pool, transfers of every
// accepted format, dispatch refusals, commits and their fences.
#include "effect_gl.hpp"

#include "gpu_effects_gl.hpp"
#include "orientation_pixels.hpp"
#include "mlt-module/gl_support/gl_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

using tavik::GlEffectFrame;
using tavik::GlEffectTexture;
using tavik::GlPixelFormat;

const tavik::PosterizeParams kPosterize{3, 8, 8};

TEST(GlEffectFrame, RefusesTexturesBeyondTheSideAndByteLimits) {
    GlEffectFrame frame(tavik::module::test::ready_gl_context());
    ASSERT_TRUE(frame.admitted());
    EXPECT_EQ(frame.texture({16385, 1, GlPixelFormat::r8ui, 0}), nullptr);
    EXPECT_EQ(frame.texture({0, 1, GlPixelFormat::r8ui, 0}), nullptr);
    // 16384 x 16384 RGBA16 is 2 GiB, twice the pool.
    EXPECT_EQ(frame.texture({16384, 16384, GlPixelFormat::rgba16ui, 0}), nullptr);
    EXPECT_EQ(frame.texture({4, 4, static_cast<GlPixelFormat>(99), 0}), nullptr);
    EXPECT_EQ(frame.texture({4, 4, GlPixelFormat::rgba16ui, 2}), nullptr);
    EXPECT_NE(frame.texture({16384, 1, GlPixelFormat::r8ui, 0}), nullptr);
    EXPECT_EQ(frame.pixel_buffer_plane(nullptr, 0, GlPixelFormat::r8ui), nullptr);
    int dummy = 0;
    EXPECT_EQ(frame.pixel_buffer_plane(&dummy, 0, GlPixelFormat::r8ui), nullptr);
}

TEST(GlEffectFrame, SuccessiveFramesGetThePooledTextureBack) {
    auto context = tavik::module::test::ready_gl_context();
    GlEffectTexture* first = nullptr;
    {
        GlEffectFrame frame(context);
        first = frame.texture({40, 30, GlPixelFormat::rgba16ui, 0});
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(frame.texture({40, 30, GlPixelFormat::rgba16ui, 0}) == first, false);
    }
    GlEffectFrame frame(context);
    EXPECT_EQ(frame.texture({40, 30, GlPixelFormat::rgba16ui, 0}), first);
}

TEST(GlEffectFrame, ReleaseSinceReturnsLeasesAfterTheMarkExceptTheKeptOnes) {
    GlEffectFrame frame(tavik::module::test::ready_gl_context());
    GlEffectTexture* a = frame.texture({16, 16, GlPixelFormat::rgba16ui, 0});
    const size_t mark = frame.lease_mark();
    GlEffectTexture* b = frame.texture({16, 16, GlPixelFormat::rgba16ui, 0});
    GlEffectTexture* c = frame.texture({16, 16, GlPixelFormat::rgba16ui, 0});
    GlEffectTexture* d = frame.texture({16, 16, GlPixelFormat::rgba16ui, 0});
    frame.keep(&kPosterize, d);
    ASSERT_TRUE(a && b && c && d);
    const size_t before = frame.leased_bytes();
    frame.release_since(99, {});
    EXPECT_EQ(frame.lease_mark(), 4u);
    GlEffectTexture* keep[] = {c};
    frame.release_since(mark, keep);
    EXPECT_EQ(frame.lease_mark(), 3u);
    EXPECT_EQ(frame.leased_bytes(), before - b->size);
    EXPECT_FALSE(b->in_use);
    EXPECT_TRUE(c->in_use && d->in_use && a->in_use);
    EXPECT_EQ(frame.kept(&kPosterize), d);
    EXPECT_EQ(frame.texture({16, 16, GlPixelFormat::rgba16ui, 0}), b);
}

// Every format survives an upload and a download unchanged, on widths whose
// rows are not whole words.
TEST(GlEffectFrame, UploadAndDownloadRoundTripEveryFormat) {
    struct Case {
        GlPixelFormat format;
        uint32_t bytes;
    };
    const Case cases[] = {{GlPixelFormat::r8ui, 1},     {GlPixelFormat::r16ui, 2},    {GlPixelFormat::r32ui, 4},
                          {GlPixelFormat::r32f, 4},     {GlPixelFormat::rgba8ui, 4},  {GlPixelFormat::rgba16ui, 8},
                          {GlPixelFormat::rgba16f, 8},  {GlPixelFormat::rgba32ui, 16}, {GlPixelFormat::rgba32f, 16},
                          {GlPixelFormat::rgba16unorm, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        const uint32_t width = 5;
        const uint32_t height = 3;
        const size_t row = size_t{width} * c.bytes;
        const size_t pitch = row + 6; // a source with its own row padding
        std::vector<uint8_t> source(pitch * height, 0xEE);
        for (uint32_t y = 0; y < height; ++y) {
            for (size_t i = 0; i < row; i += 2) {
                // Finite halves and floats: the low byte of each 16-bit word
                // varies, the high byte stays a small exponent.
                source[y * pitch + i] = static_cast<uint8_t>(y * 31 + i * 7 + 1);
                if (i + 1 < row) {
                    source[y * pitch + i + 1] = static_cast<uint8_t>(0x3C + (i % 3));
                }
            }
        }
        GlEffectFrame frame(tavik::module::test::ready_gl_context());
        GlEffectTexture* t = frame.texture({width, height, c.format, 1});
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(frame.upload(t, source.data(), pitch));
        std::vector<uint8_t> back(row * height, 0);
        ASSERT_TRUE(frame.download(t, back.data(), row));
        for (uint32_t y = 0; y < height; ++y) {
            EXPECT_EQ(std::memcmp(back.data() + y * row, source.data() + y * pitch, row), 0) << "row " << y;
        }
        // A completed frame still reads further textures back.
        std::vector<uint8_t> again(row * height, 0);
        EXPECT_TRUE(frame.download(t, again.data(), row));
        EXPECT_EQ(again, back);
    }
}

TEST(GlEffectFrame, TransfersRefusePrivateTexturesShortRowsAndCommittedFrames) {
    GlEffectFrame frame(tavik::module::test::ready_gl_context());
    GlEffectTexture* gpu_only = frame.texture({8, 8, GlPixelFormat::rgba16ui, 0});
    GlEffectTexture* shared = frame.texture({8, 8, GlPixelFormat::rgba16ui, 1});
    std::vector<uint16_t> pixels(8 * 8 * 4, 100);
    EXPECT_FALSE(frame.upload(gpu_only, pixels.data(), 64));
    EXPECT_FALSE(frame.upload(shared, pixels.data(), 63));
    EXPECT_FALSE(frame.upload(shared, nullptr, 64));
    ASSERT_TRUE(frame.upload(shared, pixels.data(), 64));
    EXPECT_FALSE(frame.download(gpu_only, pixels.data(), 64));
    GlEffectTexture* textures[] = {shared, gpu_only};
    ASSERT_TRUE(frame.dispatch(tavik::kGlEffectsLibrary, "posterize", textures, &kPosterize, sizeof kPosterize, 8, 8));
    const tavik::GlCommitToken token = frame.commit();
    ASSERT_TRUE(token.valid);
    EXPECT_EQ(frame.work_state(), GlEffectFrame::committed);
    EXPECT_FALSE(frame.download(shared, pixels.data(), 64));
    EXPECT_FALSE(frame.complete());
    EXPECT_FALSE(frame.commit().valid);
}

TEST(GlEffectFrame, RefusedDispatchesLeaveTheWorkStateAlone) {
    GlEffectFrame frame(tavik::module::test::ready_gl_context());
    GlEffectTexture* in = frame.texture({8, 8, GlPixelFormat::rgba16ui, 0});
    GlEffectTexture* out = frame.texture({8, 8, GlPixelFormat::rgba16ui, 0});
    GlEffectTexture* textures[] = {in, out};
    std::vector<uint8_t> big(4097, 0);
    std::memcpy(big.data(), &kPosterize, sizeof kPosterize);
    EXPECT_FALSE(frame.dispatch(tavik::kGlEffectsLibrary, "posterize", textures, big.data(), 4097, 8, 8));
    EXPECT_FALSE(frame.dispatch(tavik::kGlEffectsLibrary, "posterize", textures, &kPosterize, 0, 8, 8));
    EXPECT_FALSE(frame.dispatch(tavik::kGlEffectsLibrary, "posterize", textures, &kPosterize, sizeof kPosterize, 0, 8));
    EXPECT_FALSE(frame.dispatch(tavik::kGlEffectsLibrary, "tint_nowhere", textures, &kPosterize, sizeof kPosterize, 8, 8));
    GlEffectTexture* with_null[] = {in, nullptr};
    EXPECT_FALSE(frame.dispatch(tavik::kGlEffectsLibrary, "posterize", with_null, &kPosterize, sizeof kPosterize, 8, 8));
    EXPECT_EQ(frame.work_state(), GlEffectFrame::nothing);
    EXPECT_TRUE(frame.dispatch(tavik::kGlEffectsLibrary, "posterize", textures, big.data(), 4096, 8, 8));
    EXPECT_EQ(frame.work_state(), GlEffectFrame::encoded);
    EXPECT_TRUE(frame.complete());
    EXPECT_EQ(frame.work_state(), GlEffectFrame::completed);
}

TEST(GlEffectFrame, WaitForNeedsNothingEncodedAndValueZeroNeedsNoWait) {
    auto context = tavik::module::test::ready_gl_context();
    GlEffectFrame frame(context);
    EXPECT_FALSE(frame.wait_for(nullptr, 1));
    EXPECT_TRUE(frame.wait_for(context.get(), 0));
    EXPECT_EQ(frame.work_state(), GlEffectFrame::nothing);
    GlEffectTexture* in = frame.texture({8, 8, GlPixelFormat::rgba16ui, 0});
    GlEffectTexture* textures[] = {in, in};
    ASSERT_TRUE(frame.dispatch(tavik::kGlEffectsLibrary, "posterize", textures, &kPosterize, sizeof kPosterize, 8, 8));
    EXPECT_FALSE(frame.wait_for(context.get(), 0));
}

// A CPU-visible texture of a committed frame carries the commit's value and
// is lent again once a later frame has seen that commit's fence signalled.
TEST(GlEffectFrame, SharedTexturesReturnToThePoolAfterTheCommitsFence) {
    auto context = tavik::module::test::ready_gl_context();
    GlEffectTexture* shared = nullptr;
    tavik::GlCommitToken token;
    {
        GlEffectFrame frame(context);
        shared = frame.texture({12, 12, GlPixelFormat::rgba16ui, 1});
        GlEffectTexture* out = frame.texture({12, 12, GlPixelFormat::rgba16ui, 0});
        std::vector<uint16_t> pixels(12 * 12 * 4, 9);
        ASSERT_TRUE(frame.upload(shared, pixels.data(), 96));
        GlEffectTexture* textures[] = {shared, out};
        const tavik::PosterizeParams p{3, 12, 12};
        ASSERT_TRUE(frame.dispatch(tavik::kGlEffectsLibrary, "posterize", textures, &p, sizeof p, 12, 12));
        token = frame.commit();
        ASSERT_TRUE(token.valid);
        EXPECT_EQ(shared->release_value, token.value);
    }
    EXPECT_FALSE(shared->in_use);
    {
        // This frame's own work waits on that fence and completes.
        GlEffectFrame frame(context);
        ASSERT_TRUE(frame.wait_for(token.context, token.value));
        GlEffectTexture* a = frame.texture({4, 4, GlPixelFormat::rgba16ui, 0});
        GlEffectTexture* textures[] = {a, a};
        const tavik::PosterizeParams p{3, 4, 4};
        ASSERT_TRUE(frame.dispatch(tavik::kGlEffectsLibrary, "posterize", textures, &p, sizeof p, 4, 4));
        ASSERT_TRUE(frame.complete());
    }
    GlEffectFrame frame(context);
    EXPECT_EQ(frame.texture({12, 12, GlPixelFormat::rgba16ui, 1}), shared);
}

} // namespace

namespace {

// Far more dispatches than the parameter ring holds: each keeps its own
// parameters, as a mixed chain of orientations shows against the CPU.
TEST(GlEffectFrame, ParametersSurviveTheRingWrappingAround) {
    const uint32_t width = 6;
    const uint32_t height = 4;
    std::vector<uint16_t> pixels = tavik::module::test::edge_image(width, height, 9);
    std::vector<uint16_t> expected = pixels;
    GlEffectFrame frame(tavik::module::test::ready_gl_context());
    GlEffectTexture* a = frame.texture({width, height, GlPixelFormat::rgba16ui, 1});
    GlEffectTexture* b = frame.texture({width, height, GlPixelFormat::rgba16ui, 1});
    ASSERT_TRUE(frame.upload(a, pixels.data(), width * 8));
    // 4096-byte blocks: the ring turns over every 64 dispatches.
    static_assert(tavik::kGlParameterRingBytes / tavik::kGlMaxParameterBytes == 64);
    const int count = 301;
    std::vector<uint8_t> block(tavik::kGlMaxParameterBytes, 0);
    std::vector<uint16_t> turned(expected.size());
    for (int i = 0; i < count; ++i) {
        const bool flip = i % 3 == 0;
        const tavik::OrientationParams p{flip ? 0u : 180u, flip ? 1u : 0u, width, height};
        std::memcpy(block.data(), &p, sizeof p);
        GlEffectTexture* textures[] = {i % 2 == 0 ? a : b, i % 2 == 0 ? b : a};
        ASSERT_TRUE(frame.dispatch(tavik::kGlEffectsLibrary, "orientation", textures, block.data(), block.size(),
                                   width, height));
        ASSERT_EQ(tavik_orientation_rgba64(expected.data(), width, height, width * 8, turned.data(), width * 8,
                                           flip ? 0 : 180, flip ? 1 : 0),
                  0);
        expected.swap(turned);
    }
    std::vector<uint16_t> back(expected.size(), 0);
    ASSERT_TRUE(frame.download(count % 2 == 0 ? a : b, back.data(), width * 8));
    EXPECT_EQ(back, expected);
    EXPECT_NE(expected, pixels);
}

} // namespace
