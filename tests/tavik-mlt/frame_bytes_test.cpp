#include "tavik-mlt/frame_bytes.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "tavik-mlt/src/frame_copy.hpp"

namespace tavik::mlt {
namespace {

constexpr std::size_t kMiB = 1024 * 1024;

TEST(FrameBufferPool, KeepsAtMostThirtyTwoMebibytesOfIdleBuffers) {
    FrameBufferPool pool;
    {
        FrameBytes a = pool.take(12 * kMiB);
        FrameBytes b = pool.take(12 * kMiB);
        FrameBytes c = pool.take(12 * kMiB);
        a.buffer().resize(100);
    }
    // Dropped in reverse order of declaration: c and b are kept, a would
    // make 36 MiB and is freed.
    EXPECT_EQ(pool.idle_count(), 2u);
    EXPECT_EQ(pool.idle_capacity(), 24 * kMiB);

    FrameBytes reused = pool.take(1000);
    EXPECT_EQ(reused.size(), 0u);
    EXPECT_EQ(reused.capacity(), 12 * kMiB);
    EXPECT_EQ(pool.idle_count(), 1u);

    // Nothing idle is large enough: the idle buffers go, a new one is made.
    FrameBytes large = pool.take(13 * kMiB);
    EXPECT_EQ(large.capacity(), 13 * kMiB);
    EXPECT_EQ(pool.idle_count(), 0u);
}

TEST(FrameBufferPool, PicksTheSmallestBufferThatFits) {
    FrameBufferPool pool;
    {
        FrameBytes small = pool.take(100);
        FrameBytes big = pool.take(1000);
        FrameBytes middle = pool.take(500);
    }
    EXPECT_EQ(pool.take(400).capacity(), 500u);
    EXPECT_EQ(pool.take(50).capacity(), 100u);
}

TEST(FrameBufferPool, AWholeBufferWriterGetsTheLastBytesUnzeroed) {
    FrameBufferPool pool;
    {
        FrameBytes last = pool.take_for_overwrite(64);
        EXPECT_EQ(last.size(), 64u);
        std::fill(last.buffer().begin(), last.buffer().end(), 7);
    }
    // The bytes of the frame before stay for a writer of every byte...
    FrameBytes again = pool.take_for_overwrite(48);
    EXPECT_EQ(again.size(), 48u);
    EXPECT_EQ(again.capacity(), 64u);
    EXPECT_TRUE(std::ranges::all_of(again.bytes(), [](std::uint8_t b) { return b == 7; }));
    again = FrameBytes();
    // ...only what it did not hold is zeroed...
    {
        FrameBytes grown = pool.take_for_overwrite(64);
        EXPECT_TRUE(std::ranges::all_of(grown.bytes().first(48), [](std::uint8_t b) { return b == 7; }));
        EXPECT_TRUE(std::ranges::all_of(grown.bytes().subspan(48), [](std::uint8_t b) { return b == 0; }));
    }
    // ...and a writer that appends still starts from an empty buffer.
    EXPECT_EQ(pool.take(64).size(), 0u);
}

TEST(FrameBufferPool, FramesOutliveTheirPool) {
    FrameBytes frame;
    {
        FrameBufferPool pool;
        frame = pool.take(64);
        frame.buffer().assign(64, 7);
    }
    EXPECT_EQ(frame.size(), 64u);  // freed, not returned, when dropped
}

TEST(FrameCopy, RgbaBecomesBgraPixelByPixel) {
    const std::vector<std::uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::vector<std::uint8_t> out = {42};
    frame_copy::copy_rgba_as_bgra(rgba, out);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{42, 3, 2, 1, 4, 7, 6, 5, 8}));
}

TEST(FrameCopy, Rgba64RoundsEachChannelToEightBits) {
    const auto le = [](std::uint16_t v) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(v & 0xFF),
                                         static_cast<std::uint8_t>(v >> 8)};
    };
    std::vector<std::uint8_t> source;
    for (std::uint16_t v : {65535, 32768, 0, 65535, 128, 129, 257, 384}) {
        const auto bytes = le(v);
        source.insert(source.end(), bytes.begin(), bytes.end());
    }
    std::vector<std::uint8_t> out;
    frame_copy::copy_rgba64_as_bgra(source, out);
    EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 128, 255, 255, 1, 1, 0, 1}));
    // Every 16-bit value against the exact rounding of v × 255 / 65535.
    for (unsigned v = 0; v <= 65535; ++v) {
        const std::vector<std::uint8_t> pixel = {static_cast<std::uint8_t>(v & 0xFF),
                                                 static_cast<std::uint8_t>(v >> 8), 0, 0, 0, 0, 0, 0};
        frame_copy::copy_rgba64_as_bgra(pixel, out);
        ASSERT_EQ(out[2], ((v + 128) * 65281) >> 24) << v;
    }
}

}  // namespace
}  // namespace tavik::mlt
