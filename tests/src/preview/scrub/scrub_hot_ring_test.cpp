// The hot ring of scrub pictures: bounded by bytes with the least recently
// used picture leaving first, the newest always kept, one entry per key;
// its prefetch token and request generation.

#include "preview/scrub/scrub_hot_ring.hpp"

#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::commands::scrub_hot_ring {
namespace {

const utils::Uuid kSequence = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000b1");

ScrubHotKey key_at(std::uint32_t index, std::uint64_t version = 1) {
    return ScrubHotKey{kSequence, 7, version, index, 500};
}

HotFrame picture(std::uint64_t bytes, double time = 0) {
    return HotFrame{std::make_shared<const std::vector<std::uint8_t>>(bytes, 0x5a), time, 1, 1};
}

constexpr std::uint64_t kHalfHd = 960 * 540 * 4;  // 2073600 bytes

TEST(ScrubHotRing, HoldsFortyEightHalfHdPicturesAndEvictsTheOldestFirst) {
    ScrubHotRing ring;
    for (std::uint32_t i = 0; i < 49; ++i) ring.put(key_at(i), picture(kHalfHd));
    EXPECT_EQ(ring.size(), 48u);
    EXPECT_EQ(ring.bytes(), 48 * kHalfHd);
    EXPECT_FALSE(ring.contains(key_at(0)));
    EXPECT_TRUE(ring.contains(key_at(1)));
    EXPECT_TRUE(ring.contains(key_at(48)));
}

TEST(ScrubHotRing, KeepsTheNewestPictureEvenWhenItAloneIsOverBudget) {
    ScrubHotRing ring;
    const std::uint64_t huge = kScrubHotRingBytes + 1;
    ring.put(key_at(1), picture(huge));
    EXPECT_TRUE(ring.contains(key_at(1)));
    EXPECT_EQ(ring.bytes(), huge);
    ring.put(key_at(2), picture(16));
    EXPECT_FALSE(ring.contains(key_at(1)));
    EXPECT_TRUE(ring.contains(key_at(2)));
    EXPECT_EQ(ring.bytes(), 16u);
}

TEST(ScrubHotRing, AGetMovesThePictureToTheBackAndSharesItsPixels) {
    ScrubHotRing ring(100);
    const HotFrame a = picture(40, 1.0);
    ring.put(key_at(1), a);
    ring.put(key_at(2), picture(40, 2.0));
    const auto hit = ring.get(key_at(1));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->pixels, a.pixels);  // the same buffer, not a copy
    EXPECT_EQ(hit->time_secs, 1.0);
    // Over budget: B is now the least recently used.
    ring.put(key_at(3), picture(40));
    EXPECT_TRUE(ring.contains(key_at(1)));
    EXPECT_FALSE(ring.contains(key_at(2)));
    EXPECT_TRUE(ring.contains(key_at(3)));
}

TEST(ScrubHotRing, ContainsLeavesTheOrderAlone) {
    ScrubHotRing ring(100);
    ring.put(key_at(1), picture(40));
    ring.put(key_at(2), picture(40));
    EXPECT_TRUE(ring.contains(key_at(1)));
    ring.put(key_at(3), picture(40));
    EXPECT_FALSE(ring.contains(key_at(1)));
}

TEST(ScrubHotRing, APutUnderAnExistingKeyReplacesItWithoutCountingTwice) {
    ScrubHotRing ring;
    ring.put(key_at(1), picture(100, 1.0));
    ring.put(key_at(1), picture(60, 2.0));
    EXPECT_EQ(ring.size(), 1u);
    EXPECT_EQ(ring.bytes(), 60u);
    EXPECT_EQ(ring.get(key_at(1))->time_secs, 2.0);
}

TEST(ScrubHotRing, EveryPartOfTheKeyTellsPicturesApart) {
    ScrubHotRing ring;
    const ScrubHotKey base = key_at(3);
    ring.put(base, picture(4));
    ScrubHotKey other_sequence = base;
    other_sequence.sequence_id = utils::Uuid::v4();
    ScrubHotKey other_epoch = base;
    other_epoch.cache_epoch += 1;
    ScrubHotKey other_version = base;
    other_version.sequence_version += 1;
    ScrubHotKey other_index = base;
    other_index.frame_index += 1;
    ScrubHotKey other_scale = base;
    other_scale.scale_milli = 250;
    for (const ScrubHotKey& key : {other_sequence, other_epoch, other_version, other_index, other_scale}) {
        EXPECT_FALSE(ring.get(key));
    }
    EXPECT_TRUE(ring.get(base));
}

TEST(ScrubHotRing, ClearDropsEverythingStopsThePrefetchAndAdvancesTheGeneration) {
    ScrubHotRing ring;
    ring.put(key_at(1), picture(10));
    const CancelFlag token = ring.begin_prefetch();
    const std::uint64_t before = ring.generation.load();
    ring.clear();
    EXPECT_EQ(ring.size(), 0u);
    EXPECT_EQ(ring.bytes(), 0u);
    EXPECT_TRUE(token->load());
    EXPECT_EQ(ring.generation.load(), before + 1);
}

TEST(ScrubHotRing, ANewPrefetchReplacesTheTokenWithoutRaisingTheOldOne) {
    ScrubHotRing ring;
    const CancelFlag first = ring.begin_prefetch();
    const CancelFlag second = ring.begin_prefetch();
    EXPECT_FALSE(first->load());
    ring.abort_prefetch();
    EXPECT_FALSE(first->load());
    EXPECT_TRUE(second->load());
    // Forgotten once raised: a second abort has nothing to raise.
    const CancelFlag third = ring.begin_prefetch();
    ring.abort_prefetch();
    ring.abort_prefetch();
    EXPECT_TRUE(third->load());
}

TEST(ScrubHotKey, ScaleThousandthsRoundHalvesAwayAndNeverReachZero) {
    EXPECT_EQ(scrub::scale_thousandths(1.0), 1000u);
    EXPECT_EQ(scrub::scale_thousandths(0.5), 500u);
    EXPECT_EQ(scrub::scale_thousandths(0.125), 125u);
    EXPECT_EQ(scrub::scale_thousandths(0.0005), 1u);
    EXPECT_EQ(scrub::scale_thousandths(0.0015), 2u);
    EXPECT_EQ(scrub::scale_thousandths(0.0), 1u);
}

}  // namespace
}  // namespace tavik::commands::scrub_hot_ring
