#include "preview/program_texture_cache.hpp"

#include <gtest/gtest.h>

#include "preview/mip_downsample.hpp"

namespace tavik::preview {
namespace {

ProgramTextureKey key(std::uint64_t n) { return {{n, 0, 0}, 1}; }

// Textures here carry no pixels: the cache only counts their sizes.
std::shared_ptr<gpu::Texture> texture(std::uint32_t w, std::uint32_t h) {
    auto t = std::make_shared<gpu::Texture>();
    t->width = w;
    t->height = h;
    return t;
}

TEST(ProgramTextureCache, EvictsTheLeastRecentlyUsed) {
    ProgramTextureCache cache;
    for (std::uint64_t i = 0; i < 24; ++i) cache.insert(key(i), 4, 4, texture(4, 4));
    EXPECT_EQ(cache.entry_count(), 24u);
    ASSERT_TRUE(cache.lookup(key(0), 4, 4));  // protects its entry
    cache.insert(key(24), 4, 4, texture(4, 4));
    EXPECT_EQ(cache.entry_count(), 24u);
    EXPECT_TRUE(cache.lookup(key(0), 4, 4));
    EXPECT_FALSE(cache.lookup(key(1), 4, 4));  // oldest, first in order
    EXPECT_TRUE(cache.lookup(key(2), 4, 4));
    EXPECT_FALSE(cache.lookup(key(0), 8, 8));  // the size is part of the key
}

TEST(ProgramTextureCache, ByteLimitAndOversizedFrames) {
    ProgramTextureCache cache;
    cache.insert(key(1), 1920, 1080, texture(1920, 1080));
    cache.insert(key(2), 1920, 1080, texture(1920, 1080));
    // Exactly 2^28 pixels (1 GiB) is kept, after every other entry went.
    cache.insert(key(3), 16384, 16384, texture(16384, 16384));
    EXPECT_EQ(cache.entry_count(), 1u);
    EXPECT_EQ(cache.total_bytes(), ProgramTextureCache::kMaxBytes);
    // One pixel more is answered but not kept.
    const auto view = cache.insert(key(4), 16384 * 16384 + 1, 1, texture(16384 * 16384 + 1, 1));
    EXPECT_TRUE(view);
    EXPECT_FALSE(cache.lookup(key(4), 16384 * 16384 + 1, 1));
    EXPECT_EQ(cache.latest_view()->width, 16384u);
}

TEST(ProgramTextureCache, LatestAndReplacement) {
    ProgramTextureCache cache;
    EXPECT_FALSE(cache.latest_view());
    cache.insert(key(1), 2, 2, texture(2, 2));
    cache.insert(key(1), 2, 2, texture(2, 2));
    EXPECT_EQ(cache.entry_count(), 1u);
    EXPECT_EQ(cache.total_bytes(), 16u);

    gpu::Texture slot;
    slot.width = slot.height = 2;
    slot.bgra.assign(16, 7);
    cache.insert_copy(key(2), slot, 2, 2);
    const auto latest = cache.latest_view();
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->view->label, "tavik settled program frame");
    EXPECT_EQ(latest->view->bgra, slot.bgra);

    // A lookup hit is the latest again.
    ASSERT_TRUE(cache.lookup(key(1), 2, 2));
    EXPECT_EQ(cache.latest_view()->view->label, "");
}

TEST(ProgramTextureCache, TheShownFrameIsItsOwnCopyUntilTheSurfaceEpochMoves) {
    ProgramTextureCache cache;
    EXPECT_FALSE(cache.shown(0));
    gpu::Texture pooled;
    pooled.width = pooled.height = 2;
    pooled.bgra.assign(16, 7);
    cache.remember_shown_copy(pooled, 2, 2, {}, 3);
    pooled.bgra.assign(16, 9);  // the pool's next upload
    const auto first = cache.shown(3);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->frame.view->bgra, std::vector<std::uint8_t>(16, 7));
    EXPECT_FALSE(cache.shown(4)) << "the surface was invalidated";

    // A copy still held elsewhere (a present in flight) is never written over.
    cache.remember_shown_copy(pooled, 2, 2, {}, 3);
    EXPECT_EQ(first->frame.view->bgra, std::vector<std::uint8_t>(16, 7));
    EXPECT_EQ(cache.shown(3)->frame.view->bgra, std::vector<std::uint8_t>(16, 9));

    cache.forget_shown();
    EXPECT_FALSE(cache.shown(3));
}

TEST(MipDownsampler, LevelsForTheDisplayScale) {
    const struct {
        float scale;
        std::size_t levels;
    } cases[] = {{1, 1}, {0.3f, 1}, {0.25f, 1}, {0.2f, 2}, {0.1f, 3}, {0.0625f, 3}, {0.01f, 4}, {NAN, 1}};
    for (const auto& c : cases) EXPECT_EQ(MipDownsampler::levels_for(c.scale), c.levels) << c.scale;

    auto source = gpu::Texture::make("frame", 3, 1);
    MipDownsampler mips;
    const auto three = mips.downsample(*source, 0.01f);
    EXPECT_EQ(three.width, 1u);
    EXPECT_EQ(three.height, 1u);
    const auto half = mips.downsample(*source, 0.3f);
    EXPECT_EQ(half.width, 2u);
    EXPECT_EQ(half.view->label, "present-downsample-level");

    // A 2 × 2 box of one grey averages to that grey.
    auto grey = gpu::Texture::make("frame", 4, 4);
    for (std::size_t i = 0; i < grey->bgra.size(); ++i) grey->bgra[i] = i % 4 == 3 ? 255 : (i / 4 % 2 ? 100 : 50);
    const auto level = mips.downsample(*grey, 0.5f);
    ASSERT_EQ(level.width, 2u);
    EXPECT_EQ(level.view->bgra[0], 75);
    EXPECT_EQ(level.view->bgra[3], 255);
}

}  // namespace
}  // namespace tavik::preview
