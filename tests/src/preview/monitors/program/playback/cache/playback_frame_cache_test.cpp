// The playback frame cache's currency and reuse rules, its presented keys,
// frame probing through the descriptor window, output size changes and the
// hand-over to a new start.

#include "preview/monitors/program/playback/cache/playback_frame_cache.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "src/commands/metal_preview/program/playback/cache/cache_fixture.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::metal_preview::program::playback::cache {
namespace {

using namespace std::chrono_literals;
using testing::CacheSpec;
using testing::key_of;
using testing::kSequenceId;
using testing::make_cache;
using Clock = std::chrono::steady_clock;

// Descriptors by hand, counting how many were built.
struct CountingBuilder {
    std::shared_ptr<int> builds = std::make_shared<int>(0);
    preview::descriptor::DescriptorBuilder builder() const {
        return [builds = builds](const types::Sequence& sequence, std::span<const types::Sequence>,
                                 std::span<const types::MediaItem>, std::uint64_t edit_version, std::uint32_t,
                                 double seconds, bool) -> std::expected<preview::descriptor::FrameDescriptor,
                                                                        preview::descriptor::BuildError> {
            ++*builds;
            preview::descriptor::FrameDescriptor d;
            d.sequence_id = sequence.id;
            d.time_ticks = static_cast<std::int64_t>(seconds * 120000);
            d.edit_version = edit_version;
            return d;
        };
    }
};

TEST(PlaybackFrameCacheCurrency, ACacheIsCurrentOnlyForItsSequenceRevisionPublishedStartAndEpoch) {
    auto cache = make_cache(CacheSpec{.token = 4, .revision = 7, .epoch = 3});
    struct Case {
        const char* name;
        std::string sequence;
        std::uint64_t revision;
        StartToken published;
        std::uint64_t generation;
        bool current;
    };
    const std::vector<Case> cases = {
        {"all match", kSequenceId, 7, 4, 3, true},
        {"another start published", kSequenceId, 7, 5, 3, false},
        {"nothing published", kSequenceId, 7, 0, 3, false},
        {"the epoch moved on", kSequenceId, 7, 4, 4, false},
        {"another revision", kSequenceId, 8, 4, 3, false},
        {"the id compared byte for byte", "0F8FAD5B-D9CB-469F-A165-70867728950E", 7, 4, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(cache->is_current_with(c.sequence, c.revision, c.published, c.generation), c.current);
    }
}

TEST(PlaybackFrameCacheCurrency, ReuseComparesTheVariantAndIgnoresEffectsOnlyUnderPreGrade) {
    auto plain = make_cache(CacheSpec{.variant = {.proxy = false, .effects = true, .preview_divisor = 2}});
    auto graded = make_cache(CacheSpec{.variant = {.effects = true, .preview_divisor = 2}, .pregrade = true});
    EXPECT_FALSE(graded->variant().effects);  // a pre-graded graph renders no preview effects
    struct Case {
        const char* name;
        const PlaybackFrameCache* cache;
        bool effects, pregrade;
        std::uint8_t divisor;
        bool proxy;
        std::uint64_t generation;
        bool reusable;
    };
    const std::vector<Case> cases = {
        {"the same request", plain.get(), true, false, 2, false, 3, true},
        {"other effects", plain.get(), false, false, 2, false, 3, false},
        {"another divisor", plain.get(), true, false, 1, false, 3, false},
        {"proxy mode changed", plain.get(), true, false, 2, true, 3, false},
        {"the cache epoch moved on", plain.get(), true, false, 2, false, 4, false},
        {"pre-grade asked of a plain cache", plain.get(), true, true, 2, false, 3, false},
        {"pre-grade ignores effects", graded.get(), true, true, 2, false, 3, true},
        {"pre-grade ignores effects either way", graded.get(), false, true, 2, false, 3, true},
        {"a graded cache for a plain request", graded.get(), false, false, 2, false, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.cache->is_reusable_with(kSequenceId, 7, c.effects, c.pregrade, c.divisor, c.proxy, c.generation),
                  c.reusable);
        EXPECT_FALSE(c.cache->is_reusable_with(kSequenceId, 8, c.effects, c.pregrade, c.divisor, c.proxy, c.generation));
    }
}

TEST(PlaybackFrameCachePresented, OnlyTheLastThreePresentedFramesKeepTheirPlaceInMemory) {
    PlaybackFrameCacheSlot slot;
    const StartToken token = *runtime::block_on(slot.issue_start_token_for_generation(std::nullopt));
    auto cache = make_cache(CacheSpec{.token = token});
    std::vector<std::uint8_t> removed;
    auto remove = [&](const mlt_engine::MltFrameCacheKey& key) { removed.push_back(key.digest()[0]); };
    cache->record_presented_with(slot, key_of(1), remove);
    cache->record_presented_with(slot, key_of(1), remove);  // the same key twice changes nothing
    cache->record_presented_with(slot, key_of(2), remove);
    cache->record_presented_with(slot, key_of(3), remove);
    EXPECT_TRUE(removed.empty());
    cache->record_presented_with(slot, key_of(4), remove);
    EXPECT_EQ(removed, std::vector<std::uint8_t>{1});
    // A key presented again moves to the back instead of counting twice.
    cache->record_presented_with(slot, key_of(2), remove);
    EXPECT_EQ(removed, std::vector<std::uint8_t>{1});
    std::vector<mlt_engine::MltFrameCacheKey> expected{key_of(3), key_of(4), key_of(2)};
    EXPECT_TRUE(std::equal(cache->presented_keys().begin(), cache->presented_keys().end(), expected.begin(),
                           expected.end()));
}

TEST(PlaybackFrameCachePresented, NothingIsRecordedWhileTheGateIsBusyOrForAnOlderStart) {
    PlaybackFrameCacheSlot slot;
    const StartToken token = *runtime::block_on(slot.issue_start_token_for_generation(std::nullopt));
    auto cache = make_cache(CacheSpec{.token = token});
    auto remove = [](const mlt_engine::MltFrameCacheKey&) { FAIL() << "nothing to remove"; };
    {
        PlaybackFrameCacheSlot::StartGuard gate = slot.lock_gate_blocking();
        cache->record_presented_with(slot, key_of(1), remove);
    }
    EXPECT_TRUE(cache->presented_keys().empty());
    (void)runtime::block_on(slot.issue_start_token_for_generation(std::nullopt));
    cache->record_presented_with(slot, key_of(1), remove);
    EXPECT_TRUE(cache->presented_keys().empty());
}

TEST(PlaybackFrameCacheProbe, ARecentProbeIsReusedAndAnOldOneRecomputed) {
    CountingBuilder counting;
    auto cache = make_cache(CacheSpec{.builder = counting.builder()});
    const Clock::time_point t0 = Clock::now();
    auto first = cache->probe_frame(48, 2.0, t0);
    ASSERT_TRUE(first.has_value()) << first.error().to_string();
    EXPECT_EQ(first->frame_index, 48u);
    auto again = cache->probe_frame(48, 2.0, t0 + 99ms);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->key, first->key);
    // Past 100 ms the key is computed again from the descriptor held.
    auto later = cache->probe_frame(48, 2.0, t0 + 150ms);
    ASSERT_TRUE(later.has_value());
    EXPECT_EQ(later->key, first->key);
    EXPECT_EQ(*counting.builds, 1);
    auto other = cache->probe_frame(49, 49.0 / 24, t0);
    ASSERT_TRUE(other.has_value());
    EXPECT_NE(other->key, first->key);
}

TEST(PlaybackFrameCacheProbe, TheThirtyThirdDescriptorDropsTheOldestAndItsProbe) {
    CountingBuilder counting;
    auto cache = make_cache(CacheSpec{.builder = counting.builder()});
    const Clock::time_point t0 = Clock::now();
    for (std::uint32_t f = 0; f < 33; ++f) ASSERT_TRUE(cache->probe_frame(f, f / 24.0, t0).has_value());
    EXPECT_EQ(cache->descriptor_window().size(), 32u);
    EXPECT_EQ(cache->descriptor_window().find(0), nullptr);
    EXPECT_EQ(cache->descriptor_window().probe(0), nullptr);
    EXPECT_EQ(*counting.builds, 33);
    ASSERT_TRUE(cache->probe_frame(0, 0, t0).has_value());
    EXPECT_EQ(*counting.builds, 34);
    EXPECT_EQ(cache->descriptor_window().find(1), nullptr);  // frame 0 came back as the newest
}

TEST(PlaybackFrameCacheProbe, ReplacingADescriptorKeepsItsPlaceInTheOrder) {
    DescriptorWindow window;
    for (std::uint32_t f = 0; f < 32; ++f) window.insert(f, {});
    preview::descriptor::FrameDescriptor replaced;
    replaced.time_ticks = 99;
    window.insert(0, replaced);
    window.insert(32, {});
    EXPECT_EQ(window.find(0), nullptr);  // still the oldest
    ASSERT_NE(window.find(1), nullptr);
}

TEST(PlaybackFrameCacheProbe, WithoutABuilderProbingFailsWithAPlaybackError) {
    auto cache = make_cache();
    auto probed = cache->probe_frame(1, 1 / 24.0);
    ASSERT_FALSE(probed.has_value());
    EXPECT_EQ(probed.error().to_string().rfind("Playback error: MLT playback descriptor failed: ", 0), 0u);
}

TEST(PlaybackFrameCacheSize, ANewOutputSizeChangesEveryKeyAndDropsWhatTheOldSizeMade) {
    CountingBuilder counting;
    auto cache = make_cache(CacheSpec{.builder = counting.builder()});
    PlaybackFrameCacheSlot slot;
    const StartToken token = *runtime::block_on(slot.issue_start_token_for_generation(std::nullopt));
    cache->adopt_start(token);
    const Clock::time_point t0 = Clock::now();
    auto before = cache->probe_frame(10, 10 / 24.0, t0);
    ASSERT_TRUE(before.has_value());
    cache->record_presented_with(slot, before->key, [](const auto&) {});
    auto old_stop = cache->render_prefetch().shared().stop;
    std::vector<mlt_engine::MltFrameCacheKey> removed;
    auto remove = [&](const mlt_engine::MltFrameCacheKey& key) { removed.push_back(key); };
    EXPECT_FALSE(cache->apply_output_size({1920, 1080}, remove));
    EXPECT_TRUE(cache->apply_output_size({480, 270}, remove));
    EXPECT_EQ(removed, std::vector<mlt_engine::MltFrameCacheKey>{before->key});
    EXPECT_TRUE(cache->presented_keys().empty());
    EXPECT_EQ(cache->descriptor_window().probe_count(), 0u);
    EXPECT_EQ(cache->descriptor_window().size(), 1u);  // the descriptors stay
    EXPECT_TRUE(old_stop->load());
    auto after = cache->probe_frame(10, 10 / 24.0, t0);  // inside 100 ms, yet not the stale key
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(after->key, before->key);
}

TEST(PlaybackFrameCacheAdopt, ANewStartGetsFreshPrefetchButKeepsTheDecodersStepCost) {
    auto cache = make_cache(CacheSpec{.token = 2});
    prefetch::RenderPrefetchShared old = cache->render_prefetch().worker_state();
    old.last_step_cost_ns->store(1234);
    old.render_cursor->store(40);
    auto in_flight = std::make_shared<std::atomic<bool>>(false);
    cache->render_prefetch().set_current_render(in_flight);
    cache->adopt_start(9);
    EXPECT_EQ(cache->start_token(), 9u);
    EXPECT_TRUE(old.stop->load());
    EXPECT_TRUE(in_flight->load());  // the old state's render is cancelled
    const prefetch::RenderPrefetchShared& fresh = cache->render_prefetch().shared();
    EXPECT_FALSE(fresh.stop->load());
    EXPECT_EQ(fresh.last_step_cost_ns, old.last_step_cost_ns);
    EXPECT_EQ(fresh.render_cursor->load(), prefetch::kNoFrame);
    EXPECT_EQ(fresh.gpu_ready, old.gpu_ready);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::cache
