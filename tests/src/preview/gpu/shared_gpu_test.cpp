#include "preview/gpu/shared_gpu.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "src/preview/child_check.hpp"

namespace tavik::preview::gpu {
namespace {

std::vector<std::uint8_t> frame(std::uint32_t w, std::uint32_t h, std::uint8_t seed = 1) {
    std::vector<std::uint8_t> bytes(std::size_t{w} * h * 4);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + seed);
    return bytes;
}

std::shared_ptr<SharedGpu> gpu(bool staging) {
    auto made = SharedGpu::create(nullptr, {.reuse_upload_staging = staging});
    EXPECT_TRUE(made);
    return *made;
}

TEST(FrameTexturePool, RotatesThreeTexturesPerSize) {
    FrameTexturePool pool;
    auto a = pool.take(1920, 1080), b = pool.take(1920, 1080), c = pool.take(1920, 1080);
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    EXPECT_EQ(pool.take(1920, 1080), b);
    EXPECT_EQ(pool.take(1920, 1080), c);
    EXPECT_EQ(pool.take(1920, 1080), a);
    EXPECT_EQ(a->label, "program-frame-bgra-pooled");
}

TEST(FrameTexturePool, DropsUnusedSizesOneAtATime) {
    FrameTexturePool pool;
    for (std::uint32_t w = 1; w <= 8; ++w) pool.take(w, 1);
    pool.take(100, 1);  // eight held: nothing dropped
    EXPECT_EQ(pool.size(), 9u);
    const auto second = pool.take(100, 1);  // nine held: one other size goes
    EXPECT_EQ(pool.size(), 9u);
    pool.take(100, 1);
    EXPECT_EQ(pool.size(), 9u);
    EXPECT_EQ(pool.take(100, 1), second);  // three of this size: rotation
}

TEST(SharedGpu, PooledUploadsWriteTheFrame) {
    for (const bool staging : {false, true}) {
        auto g = gpu(staging);
        for (const std::uint32_t width : {1000u, 1024u, 3u}) {
            const auto bytes = frame(width, 5);
            EXPECT_EQ(g->upload_bgra_frame_pooled(bytes, width, 5)->bgra, bytes) << width << staging;
        }
        const auto plain = g->upload_bgra_frame(frame(4, 4), 4, 4);
        EXPECT_EQ(plain->label, "scrub-frame-bgra");
        EXPECT_EQ(plain->bgra, frame(4, 4));
    }
    const UploadStats off = gpu(false)->staging_stats();
    EXPECT_EQ(off, UploadStats{});
}

TEST(SharedGpu, StagingSlotsAndCounters) {
    auto g = gpu(true);
    const auto bytes = frame(1000, 10);
    g->upload_bgra_frame_pooled(bytes, 1000, 10);
    UploadStats s = g->staging_stats();
    EXPECT_EQ(s.allocations, 1u);
    EXPECT_EQ(s.retained_bytes, 4096u * 10);  // rows padded to 256 bytes
    // The mapping completed in the next poll: the slot is reused.
    g->upload_bgra_frame_pooled(bytes, 1000, 10);
    s = g->staging_stats();
    EXPECT_EQ(s.hits, 1u);
    EXPECT_EQ(s.allocations, 1u);

    // Back to back while the copy is still in flight: a second slot.
    g->device().hold_maps(true);
    g->upload_bgra_frame_pooled(bytes, 1000, 10);
    s = g->staging_stats();
    EXPECT_EQ(s.misses, 2u);  // the first upload found no slot either
    EXPECT_EQ(s.allocations, 2u);
    EXPECT_EQ(s.peak_bytes, 2u * 4096 * 10);
    // Never a seventh slot: with six in flight the upload falls back.
    for (int i = 0; i < 5; ++i) g->upload_bgra_frame_pooled(bytes, 1000, 10);
    s = g->staging_stats();
    EXPECT_EQ(s.allocations, 6u);
    EXPECT_EQ(s.busy, 1u);
    EXPECT_EQ(s.fallbacks, 1u);
    EXPECT_EQ(s.retained_bytes, 6u * 4096 * 10);

    // Failed re-mappings are discarded at the next upload.
    g->device().fail_next_maps(6);
    g->device().hold_maps(false);
    EXPECT_EQ(g->upload_bgra_frame_pooled(bytes, 1000, 10)->bgra, bytes);
    s = g->staging_stats();
    EXPECT_EQ(s.allocations, 7u);
    EXPECT_EQ(s.retained_bytes, 4096u * 10);
}

TEST(SharedGpu, OversizedAndLostDevicesWriteDirectly) {
    auto g = gpu(true);
    const auto big = frame(8192, 2049);
    EXPECT_EQ(g->upload_bgra_frame_pooled(big, 8192, 2049)->bgra, big);
    EXPECT_EQ(g->staging_stats().fallbacks, 1u);
    EXPECT_EQ(g->staging_stats().allocations, 0u);

    g->device().raise_device_lost(DeviceLostReason::Unknown, "reset");
    EXPECT_TRUE(g->device_lost()->load());
    const auto small = frame(4, 4);
    EXPECT_EQ(g->upload_bgra_frame_pooled(small, 4, 4)->bgra, small);
    EXPECT_EQ(g->staging_stats().allocations, 0u);  // staging skipped
}

TEST(SharedGpu, TheStagingSwitchIsReadOnce) {
    preview::testing::in_child([] {
        std::string problems;
        ::setenv("TAVIK_GPU_REUSE_UPLOAD_STAGING", "1", 1);
        auto on = *SharedGpu::create(nullptr);
        ::setenv("TAVIK_GPU_REUSE_UPLOAD_STAGING", "0", 1);
        auto still = *SharedGpu::create(nullptr);
        const auto bytes = frame(4, 4);
        on->upload_bgra_frame_pooled(bytes, 4, 4);
        still->upload_bgra_frame_pooled(bytes, 4, 4);
        preview::testing::expect(problems, on->staging_stats().allocations == 1, "staging on");
        preview::testing::expect(problems, still->staging_stats().allocations == 1, "switch read again");
        return problems;
    });
}

}  // namespace
}  // namespace tavik::preview::gpu
