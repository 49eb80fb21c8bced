#include "state/app/cache_domain.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "mlt_engine/frame_cache/disk_handle.hpp"
#include "mlt_engine/frame_cache/durable_identity.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "preview/monitors/program/playback/cache/playback_slot.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/mlt_engine/frame_cache/frame_fixture.hpp"
#include "state/app/prerender_coverage.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::state::app {
namespace {

namespace fs = std::filesystem;
using mlt_engine::MltFrameCacheKey;
using mlt_engine::frame_cache::DiskPresence;
using mlt_engine::frame_cache::testing::key_of;

constexpr std::uint64_t kBudget = 64ULL << 20;

CachedFrame frame_tagged(std::uint32_t tag) {
    auto frame = mlt_engine::frame_cache::testing::make_frame(4, 2, 0, static_cast<std::uint8_t>(tag));
    frame.frame = tag;
    return std::make_shared<const mlt::timeline::BgraFrame>(std::move(frame));
}

MltFrameCacheKey key_n(std::uint64_t n) {
    utils::Digest32 digest{};
    for (int i = 0; i < 8; ++i) digest[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(n >> (8 * i));
    digest[31] = 0xC7;
    return MltFrameCacheKey(digest);
}

SharedMltFrameCache make_cache(const fs::path& root) {
    return std::make_shared<runtime::BlockingLocked<mlt_engine::MltFrameCache>>(std::in_place, "mlt_frame_cache", root,
                                                                                 kBudget, kBudget);
}

// A snapshot whose validity the test decides.
class TestSnapshot : public mlt_engine::frame_cache::DurableSnapshot {
public:
    explicit TestSnapshot(bool current) : current_(current) {}
    bool is_current() const override { return current_; }

private:
    bool current_;
};

class CacheDomainTest : public ::testing::Test {
protected:
    test::ScratchDir dir_{"cache-domain"};
    SharedMltFrameCache cache_ = make_cache(dir_.path() / "frames-v3");
    CacheDomain domain_ = CacheDomain::new_shared(cache_);

    MltHotFrameKey hot(std::uint64_t hash) const {
        return {hash, domain_.sequence_version(), domain_.generation(), 1920, 1080, 0, 0};
    }
    std::size_t memory_frames() const { return cache_->lock()->memory_frames(); }
    std::uint64_t disk_frames() const { return cache_->lock()->disk().status().first; }
};

TEST_F(CacheDomainTest, InvalidationRaisesTheGenerationAndForgetsHotKeys) {
    const MltHotFrameKey before = hot(7);
    domain_.register_mlt_hot_frame_key(before, key_of(1));
    ASSERT_EQ(domain_.registered_mlt_frame_key(before), key_of(1));
    ASSERT_TRUE(domain_.store_mlt_frame_memory_if_epoch(0, 0, key_of(1), frame_tagged(1)));

    EXPECT_EQ(domain_.invalidate_mlt_frame_cache(), 1u);
    EXPECT_EQ(domain_.registered_mlt_frame_key(before), std::nullopt);
    EXPECT_EQ(domain_.hot_key_count(), 0u) << "the registry is emptied, not only refused";
    EXPECT_FALSE(domain_.store_mlt_frame_memory_if_epoch(0, 0, key_of(2), frame_tagged(2)));
    EXPECT_FALSE(domain_.try_lookup_mlt_hot_frame(before).is_hit());
    EXPECT_EQ(memory_frames(), 1u) << "frames stay in the shared cache";
    EXPECT_EQ(domain_.invalidate_mlt_frame_cache(), 2u);
}

// Every store form, for a request that is current, one made before an
// invalidation and one made before an edit.
TEST_F(CacheDomainTest, EveryStoreRefusesStaleRequests) {
    domain_.invalidate_mlt_frame_cache();
    domain_.bump_sequence_version();  // now generation 1, version 1
    enum class Store { Epoch, Memory, TryMemory, UnlessCancelled };
    struct Case {
        Store store;
        std::uint64_t generation;
        std::uint64_t version;
        bool stored;
    };
    const Case cases[] = {
        {Store::Epoch, 1, 1, true},           {Store::Epoch, 0, 1, false},
        {Store::Epoch, 1, 0, false},          {Store::Memory, 1, 1, true},
        {Store::Memory, 0, 1, false},         {Store::Memory, 1, 0, false},
        {Store::TryMemory, 1, 1, true},       {Store::TryMemory, 0, 1, false},
        {Store::TryMemory, 1, 0, false},      {Store::UnlessCancelled, 1, 1, true},
        {Store::UnlessCancelled, 0, 1, false}, {Store::UnlessCancelled, 1, 0, false},
    };
    std::uint64_t n = 100;
    for (const Case& c : cases) {
        const auto key = key_n(++n);
        const std::atomic<bool> clear{false};
        bool stored = false;
        switch (c.store) {
            case Store::Epoch: stored = domain_.store_mlt_frame_if_epoch(c.generation, c.version, key, frame_tagged(1)); break;
            case Store::Memory:
                stored = domain_.store_mlt_frame_memory_if_epoch(c.generation, c.version, key, frame_tagged(1));
                break;
            case Store::TryMemory:
                stored = domain_.try_store_mlt_frame_memory_if_epoch(c.generation, c.version, key, frame_tagged(1));
                break;
            case Store::UnlessCancelled:
                stored = domain_.store_mlt_frame_unless_cancelled(c.generation, c.version, key, frame_tagged(1), clear);
                break;
        }
        SCOPED_TRACE(::testing::Message() << "store " << static_cast<int>(c.store) << " gen " << c.generation
                                          << " version " << c.version);
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(cache_->lock()->contains(key), c.stored);
        const bool on_disk = c.store == Store::Epoch || c.store == Store::UnlessCancelled;
        EXPECT_EQ(domain_.try_mlt_frame_on_disk(key), c.stored && on_disk ? DiskPresence::Yes : DiskPresence::No);
        EXPECT_EQ(domain_.lookup_mlt_frame_if_generation(1, 1, key) != nullptr, c.stored);
    }
}

TEST_F(CacheDomainTest, CancelledOrStoreLessDiskFirstStoresWriteNothing) {
    const std::atomic<bool> cancelled{true};
    EXPECT_FALSE(domain_.store_mlt_frame_unless_cancelled(0, 0, key_of(1), frame_tagged(1), cancelled));
    EXPECT_EQ(disk_frames(), 0u);
    EXPECT_EQ(memory_frames(), 0u);

    CacheDomain memory_only = CacheDomain::new_shared(make_cache({}));
    const std::atomic<bool> clear{false};
    EXPECT_FALSE(memory_only.store_mlt_frame_unless_cancelled(0, 0, key_of(1), frame_tagged(1), clear))
        << "no disk store to write to";
    EXPECT_TRUE(memory_only.store_mlt_frame_if_epoch(0, 0, key_of(1), frame_tagged(1)));
}

TEST_F(CacheDomainTest, AFailedDiskWriteKeepsTheMemoryStore) {
    // The frame folder becomes a plain file: every disk write fails.
    const fs::path root = dir_.path() / "frames-v3";
    fs::remove_all(root);
    std::ofstream(root) << "not a folder";
    EXPECT_TRUE(domain_.store_mlt_frame_if_epoch(0, 0, key_of(3), frame_tagged(3)));
    const auto found = domain_.try_lookup_mlt_frame_memory(0, 0, key_of(3));
    ASSERT_TRUE(found.is_hit());
    EXPECT_EQ(found.frame->frame, 3u);
}

TEST_F(CacheDomainTest, LookupsCountAndPromoteFromDisk) {
    const std::atomic<bool> clear{false};
    ASSERT_TRUE(domain_.store_mlt_frame_unless_cancelled(0, 0, key_of(1), frame_tagged(9), clear));
    cache_->lock()->clear_memory();

    const auto miss = domain_.try_lookup_mlt_frame_memory(0, 0, key_of(1));
    EXPECT_EQ(miss.kind, MemoryLookup::Kind::Miss);
    const auto loaded = domain_.lookup_mlt_frame_if_generation(0, 0, key_of(1));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->frame, 9u) << "read back from disk";
    EXPECT_EQ(domain_.lookup_mlt_frame_if_generation(0, 0, key_of(2)), nullptr);
    const auto hit = domain_.try_lookup_mlt_frame_memory(0, 0, key_of(1));
    EXPECT_TRUE(hit.is_hit());

    const auto status = domain_.frame_cache_status_reader().read();
    EXPECT_EQ(status.memory_count, 1u);
    EXPECT_EQ(status.disk_count, 1u);
    EXPECT_EQ(status.disk_hits, 1u);
    EXPECT_EQ(status.misses, 1u) << "the disk miss counts; the memory-only miss does not";
    EXPECT_EQ(status.memory_hits, 1u);
}

// Whether the token is still the latest start of the slot the app manages,
// as the playback cache asks it.
std::function<bool()> latest_start(platform::AppHandle& app, mlt_engine::PlaybackStartToken token) {
    return commands::metal_preview::program::playback::cache::latest_start_check(app, token);
}

TEST_F(CacheDomainTest, PromotionFollowsTheStartTokenTheCountersAndTheCancelFlag) {
    ipc::testing::FakeApp app;
    auto slot = std::make_shared<mlt_engine::PlaybackFrameCacheSlot>();
    const std::atomic<bool> clear{false};
    ASSERT_TRUE(domain_.store_mlt_frame_unless_cancelled(0, 0, key_of(1), frame_tagged(1), clear));
    cache_->lock()->clear_memory();
    const auto token = slot->issue_start_token();
    EXPECT_FALSE(domain_.promote_mlt_frame_from_disk_if_epoch(0, 0, key_of(1), nullptr, latest_start(app, token)))
        << "no slot registered: no start is the latest";
    app.managed().manage(slot);

    const auto cancelled = std::make_shared<std::atomic<bool>>(true);
    EXPECT_FALSE(domain_.promote_mlt_frame_from_disk_if_epoch(0, 0, key_of(1), cancelled, latest_start(app, token)));
    EXPECT_FALSE(domain_.promote_mlt_frame_from_disk_if_epoch(0, 1, key_of(1), nullptr, latest_start(app, token)));
    EXPECT_FALSE(domain_.promote_mlt_frame_from_disk_if_epoch(0, 0, key_of(2), nullptr, latest_start(app, token))) << "not on disk";
    EXPECT_EQ(memory_frames(), 0u);
    EXPECT_TRUE(domain_.promote_mlt_frame_from_disk_if_epoch(0, 0, key_of(1), nullptr, latest_start(app, token)));
    EXPECT_TRUE(cache_->lock()->contains(key_of(1)));
    EXPECT_EQ(domain_.frame_cache_status_reader().read().misses, 0u) << "promotion never counts a miss";

    // Already in memory: true without the disk (which no longer has it).
    ASSERT_TRUE(cache_->lock()->disk().clear());
    EXPECT_TRUE(domain_.promote_mlt_frame_from_disk_if_epoch(0, 0, key_of(1), nullptr, latest_start(app, token)));

    (void)slot->issue_start_token();
    EXPECT_FALSE(domain_.promote_mlt_frame_from_disk_if_epoch(0, 0, key_of(1), nullptr, latest_start(app, token)))
        << "a newer start supersedes the token";
}

TEST_F(CacheDomainTest, TryFormsAnswerBusyWhileTheLockIsHeld) {
    ASSERT_TRUE(domain_.store_mlt_frame_memory_if_epoch(0, 0, key_of(1), frame_tagged(1)));
    domain_.register_mlt_hot_frame_key(hot(5), key_of(1));
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
        auto locked = cache_->lock();
        held = true;
        while (!release) std::this_thread::yield();
    });
    while (!held) std::this_thread::yield();

    EXPECT_TRUE(domain_.try_lookup_mlt_frame_memory(0, 0, key_of(1)).is_busy());
    EXPECT_TRUE(domain_.try_lookup_mlt_hot_frame(hot(5)).is_busy());
    EXPECT_FALSE(domain_.try_contains_mlt_frame_memory(0, 0, key_of(1)));
    EXPECT_FALSE(domain_.try_store_mlt_frame_memory_if_epoch(0, 0, key_of(2), frame_tagged(2)));
    EXPECT_FALSE(domain_.try_protect_mlt_frame_memory({key_of(1)}));
    EXPECT_EQ(domain_.try_mlt_frame_on_disk(key_of(1)), DiskPresence::Unknown);
    domain_.try_remove_mlt_frame_memory(key_of(1));  // nothing when busy
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(domain_.lookup_mlt_frame_memory_within(0, 0, key_of(1), std::chrono::milliseconds(5)).is_busy());
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(5));
    release = true;
    holder.join();

    EXPECT_TRUE(domain_.lookup_mlt_frame_memory_within(0, 0, key_of(1), std::chrono::milliseconds(5)).is_hit());
    EXPECT_TRUE(domain_.try_contains_mlt_frame_memory(0, 0, key_of(1)));
    EXPECT_TRUE(domain_.try_lookup_mlt_hot_frame(hot(5)).is_hit());
    domain_.try_remove_mlt_frame_memory(key_of(1));
    EXPECT_EQ(memory_frames(), 0u);
    EXPECT_EQ(cache_->lock()->memory_used(), 0u);
}

TEST_F(CacheDomainTest, AFullHotRegistryDropsStaleEntriesFirstThenExactlyOne) {
    for (std::uint64_t i = 0; i < MLT_FRAME_KEY_REGISTRY_LIMIT; ++i) domain_.register_mlt_hot_frame_key(hot(i), key_n(i));
    ASSERT_EQ(domain_.hot_key_count(), MLT_FRAME_KEY_REGISTRY_LIMIT);
    domain_.register_mlt_hot_frame_key(hot(3), key_n(99));
    EXPECT_EQ(domain_.hot_key_count(), MLT_FRAME_KEY_REGISTRY_LIMIT) << "replacing a held key drops nothing";
    EXPECT_EQ(domain_.registered_mlt_frame_key(hot(3)), key_n(99));

    domain_.register_mlt_hot_frame_key(hot(1'000'000), key_n(1));
    EXPECT_EQ(domain_.hot_key_count(), MLT_FRAME_KEY_REGISTRY_LIMIT) << "none stale: exactly one dropped";
    EXPECT_EQ(domain_.registered_mlt_frame_key(hot(1'000'000)), key_n(1));

    domain_.bump_sequence_version();
    domain_.register_mlt_hot_frame_key(hot(2'000'000), key_n(2));
    EXPECT_EQ(domain_.hot_key_count(), 1u) << "every entry of the old version went first";

    MltHotFrameKey stale = hot(5);
    stale.sequence_version = 0;
    domain_.register_mlt_hot_frame_key(stale, key_n(5));
    EXPECT_EQ(domain_.hot_key_count(), 1u) << "a stale key is not registered";
    MltHotFrameKey other_size = hot(2'000'000);
    other_size.width = 1280;
    EXPECT_EQ(domain_.registered_mlt_frame_key(other_size), std::nullopt) << "every field takes part";
}

TEST_F(CacheDomainTest, DurableFramesKeepTheNewestSnapshot) {
    const auto older = std::make_shared<TestSnapshot>(true);
    const auto newer = std::make_shared<TestSnapshot>(true);
    ASSERT_LT(older->ordinal(), newer->ordinal());

    domain_.register_durable_frame(hot(1), key_of(1), std::make_shared<TestSnapshot>(false));
    EXPECT_EQ(domain_.durable_frame(hot(1)), std::nullopt) << "a snapshot that is no longer current is dropped";

    domain_.register_durable_frame(hot(1), key_of(1), newer);
    domain_.register_durable_frame(hot(1), key_of(2), older);
    auto found = domain_.durable_frame(hot(1));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->key, key_of(1)) << "an older snapshot keeps the newer entry";
    EXPECT_EQ(found->snapshot, newer);

    domain_.register_durable_frame(hot(1), key_of(3), newer);
    found = domain_.durable_frame(hot(1));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->key, key_of(3)) << "an equal ordinal replaces";

    const std::weak_ptr<const mlt_engine::frame_cache::DurableSnapshot> watch = newer;
    domain_.invalidate_mlt_frame_cache();
    EXPECT_EQ(domain_.durable_key_count(), 0u);
    found.reset();
    EXPECT_EQ(watch.use_count(), 1) << "only the test's own reference is left";
}

// Threads store and look up frames while an editor raises the version and
// invalidates. Keys name the counters they were made for, as descriptor
// keys do. Whatever the interleaving: a hit always carries the frame made
// for the counters asked for, every request made before the last change is
// refused afterwards, and the registries only hold current keys.
TEST_F(CacheDomainTest, ConcurrentEditsLetNoStaleFrameInOrOut) {
    constexpr int kWorkers = 4;
    constexpr int kRounds = 400;
    auto tag_of = [](std::uint64_t g, std::uint64_t v) { return static_cast<std::uint32_t>((g << 16) | v); };
    auto key_for = [](std::uint64_t g, std::uint64_t v, int i) {
        return key_n((g << 40) | (v << 20) | static_cast<std::uint64_t>(i));
    };
    std::atomic<bool> go{false};
    std::atomic<int> wrong{0};
    // Edits wait for the workers' attempts, so that stores meet older
    // epochs however the threads are scheduled.
    std::atomic<int> attempts{0};
    struct Stored {
        std::uint64_t g, v;
        int i;
    };
    std::vector<std::vector<Stored>> stored(kWorkers);
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int round = 0; round < kRounds; ++round) {
            while (attempts.load() < round) std::this_thread::yield();
            if (round % 10 == 9) {
                domain_.invalidate_mlt_frame_cache();
            } else {
                domain_.bump_sequence_version();
            }
            std::this_thread::yield();
        }
    });
    for (int w = 0; w < kWorkers; ++w) {
        threads.emplace_back([&, w] {
            while (!go) std::this_thread::yield();
            for (int i = 0; i < kRounds * 2; ++i) {
                const std::uint64_t g = domain_.generation();
                const std::uint64_t v = domain_.sequence_version();
                const auto key = key_for(g, v, i % 8);
                const bool ok = (i % 2 == 0)
                                    ? domain_.store_mlt_frame_memory_if_epoch(g, v, key, frame_tagged(tag_of(g, v)))
                                    : domain_.try_store_mlt_frame_memory_if_epoch(g, v, key, frame_tagged(tag_of(g, v)));
                if (ok) stored[static_cast<std::size_t>(w)].push_back({g, v, i % 8});
                attempts.fetch_add(1);
                const MltHotFrameKey hk{static_cast<std::uint64_t>(i % 8), v, g, 4, 2, 0, 0};
                domain_.register_mlt_hot_frame_key(hk, key);
                const auto got = domain_.lookup_mlt_frame_memory_within(g, v, key, std::chrono::milliseconds(1));
                if (got.is_hit() && got.frame->frame != tag_of(g, v)) ++wrong;
                const auto via_hot = domain_.try_lookup_mlt_hot_frame(hk);
                if (via_hot.is_hit() && via_hot.frame->frame != tag_of(g, v)) ++wrong;
            }
        });
    }
    go = true;
    for (auto& t : threads) t.join();

    EXPECT_EQ(wrong.load(), 0);
    const std::uint64_t g = domain_.generation();
    const std::uint64_t v = domain_.sequence_version();
    ASSERT_EQ(g, static_cast<std::uint64_t>(kRounds / 10));
    std::size_t older = 0;
    for (const auto& list : stored) {
        for (const Stored& s : list) {
            if (s.g == g && s.v == v) continue;
            ++older;
            const auto key = key_for(s.g, s.v, s.i);
            EXPECT_EQ(domain_.lookup_mlt_frame_if_generation(s.g, s.v, key), nullptr);
            EXPECT_FALSE(domain_.store_mlt_frame_memory_if_epoch(s.g, s.v, key, frame_tagged(0)));
            EXPECT_EQ(domain_.registered_mlt_frame_key({static_cast<std::uint64_t>(s.i), s.v, s.g, 4, 2, 0, 0}),
                      std::nullopt);
        }
    }
    EXPECT_GT(older, 0u);
}

}  // namespace
}  // namespace tavik::state::app
