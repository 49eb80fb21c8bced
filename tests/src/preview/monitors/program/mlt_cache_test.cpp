// The Program scrub path's frame cache window: keys, lookups bound to the
// request's cache stamp pair and deadline, registered and durable frames,
// background stores, and the currency check every paint asks.

#include "preview/monitors/program/mlt_cache.hpp"

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "preview/monitors/program/mlt_cache_deadline.hpp"
#include "mlt_engine/frame_cache/disk_handle.hpp"
#include "mlt_engine/frame_cache/durable_identity.hpp"
#include "src/commands/metal_preview/program/scrub_core_fixture.hpp"
#include "src/mlt_engine/frame_cache/frame_fixture.hpp"
#include "support/scratch_dir.hpp"
#include "support/wait_until.hpp"

namespace tavik::commands::metal_preview::program::mlt_cache {
namespace {

using namespace std::chrono_literals;
using testing::ScrubCoreWindow;
using mlt_engine::MltFrameCacheKey;
using mlt_engine::frame_cache::DiskPresence;
using Clock = std::chrono::steady_clock;

state::app::CachedFrame frame_tagged(std::uint8_t tag) {
    return std::make_shared<const mlt::timeline::BgraFrame>(mlt_engine::frame_cache::testing::make_frame(4, 2, 0, tag));
}

MltFrameCacheKey key_of(std::uint8_t n) { return mlt_engine::frame_cache::testing::key_of(n); }

CacheStampPair stamp_of(const state::app::AppState& state) {
    return {state.cache.generation(), state.cache.sequence_version()};
}

std::size_t cache_updates(const ScrubCoreWindow& w) {
    std::size_t n = 0;
    for (const auto& e : w.app.emitted()) n += e.event == "cache-updated";
    return n;
}

TEST(BuildFrameKey, EveryIdentityInputNamesAnotherKeyAndAMissingMediaItemFails) {
    mlt_path::FrameCacheKeyInput base;
    base.descriptor.sequence_id = test::OneClip{}.sequence;
    base.descriptor.canvas = {64, 36, 25, 1};
    base.key_namespace.fill(7);
    base.key_stamp = 3;
    base.width = 64;
    base.height = 36;
    const auto key = [](const mlt_path::FrameCacheKeyInput& input) {
        auto built = runtime::block_on(build_frame_key(input));
        EXPECT_TRUE(built) << built.error().to_string();
        return built ? *built : MltFrameCacheKey{};
    };
    const MltFrameCacheKey reference = key(base);
    EXPECT_EQ(key(base), reference) << "the same input, the same key";
    std::vector<mlt_path::FrameCacheKeyInput> variants(5, base);
    variants[0].use_proxies = true;
    variants[1].preview_effects = false;
    variants[2].key_namespace[0] = 8;
    variants[3].key_stamp = 4;
    variants[4].width = 32;
    for (std::size_t i = 0; i < variants.size(); ++i) EXPECT_NE(key(variants[i]), reference) << i;

    mlt_path::FrameCacheKeyInput missing = base;
    preview::descriptor::MediaLayerSpec layer;
    layer.clip_id = test::OneClip{}.clip;
    layer.media_ref = utils::Uuid::v4();
    missing.descriptor.layers.emplace_back(layer);
    auto failed = runtime::block_on(build_frame_key(missing));
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().to_string().starts_with("Playback error: MLT frame cache identity failed: "))
        << failed.error().to_string();
}

TEST(LookupFrame, FramesAreFoundOnlyUnderTheirStampPairAndLateAsksOnlyMemory) {
    ScrubCoreWindow& w = ScrubCoreWindow::make({}, false);
    const CacheStampPair before = stamp_of(*w.state);
    ASSERT_TRUE(w.state->cache.store_mlt_frame_if_epoch(before.cache_epoch, before.sequence_revision, key_of(1),
                                                        frame_tagged(1)));
    // A deadline far enough off that a loaded machine's scheduling never
    // reads as a late answer: only the past deadline below is about lateness.
    auto in_time = runtime::block_on(lookup_frame(&w.app, before, key_of(1), Clock::now() + 5s));
    ASSERT_TRUE(in_time);
    EXPECT_TRUE(*in_time);
    auto late = runtime::block_on(lookup_frame(&w.app, before, key_of(1), Clock::now() - 1ms));
    ASSERT_TRUE(late);
    EXPECT_TRUE(*late) << "a memory hit is still served past the deadline";
    auto absent = runtime::block_on(lookup_frame(&w.app, before, key_of(2), Clock::now() + 5s));
    ASSERT_TRUE(absent);
    EXPECT_FALSE(*absent);

    // A frame only the disk holds is found and joins the memory tier.
    ASSERT_TRUE(w.state->cache.store_mlt_frame_if_epoch(before.cache_epoch, before.sequence_revision, key_of(5),
                                                        frame_tagged(5)));
    w.state->cache.try_remove_mlt_frame_memory(key_of(5));
    ASSERT_FALSE(w.state->cache.try_lookup_mlt_frame_memory(before.cache_epoch, before.sequence_revision, key_of(5))
                     .is_hit());
    auto from_disk = runtime::block_on(lookup_frame(&w.app, before, key_of(5), Clock::now() + 5s));
    ASSERT_TRUE(from_disk);
    EXPECT_TRUE(*from_disk);
    EXPECT_TRUE(w.state->cache.try_lookup_mlt_frame_memory(before.cache_epoch, before.sequence_revision, key_of(5))
                    .is_hit());

    w.state->bump_sequence_version();
    auto stale = runtime::block_on(lookup_frame(&w.app, before, key_of(1), Clock::now() + 5s));
    ASSERT_TRUE(stale);
    EXPECT_FALSE(*stale) << "the old pair finds nothing after an edit";

}

TEST(SpawnStoreFrame, AStoreMadeBeforeAnEditIsRefused) {
    // A window no lookup has touched: its only status event is the store's.
    ScrubCoreWindow& w = ScrubCoreWindow::make({}, false);
    const CacheStampPair before = stamp_of(*w.state);
    w.state->bump_sequence_version();
    spawn_store_frame(&w.app, before, key_of(3), frame_tagged(3), nullptr);
    ASSERT_TRUE(test::wait_until_true([&] { return cache_updates(w) > 0; }));
    const CacheStampPair now = stamp_of(*w.state);
    EXPECT_FALSE(w.state->cache.try_lookup_mlt_frame_memory(now.cache_epoch, now.sequence_revision, key_of(3)).is_hit());
    EXPECT_EQ(w.state->cache.try_mlt_frame_on_disk(key_of(3)), DiskPresence::No);
}

TEST(LookupDeadline, ALateJobRunsOnAndAFailedJobIsReported) {
    // The job holds until the waiter is back, so a waiter that waited for the
    // job instead of the deadline would never return.
    auto release = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto late = runtime::block_on(deadline::run_blocking_until<int>(Clock::now() + 20ms, [release, finished] {
        while (!release->load()) std::this_thread::sleep_for(1ms);
        finished->store(true);
        return 1;
    }));
    EXPECT_EQ(late.ending, deadline::Ending::Late);
    EXPECT_FALSE(finished->load());
    release->store(true);
    EXPECT_TRUE(test::wait_until_true([&] { return finished->load(); })) << "the job was not stopped";

    auto answered = runtime::block_on(deadline::run_blocking_until<int>(Clock::now() + 5s, [] { return 7; }));
    EXPECT_EQ(answered.ending, deadline::Ending::Answered);
    EXPECT_EQ(answered.value, 7);
    auto failed = runtime::block_on(deadline::run_blocking_until<int>(Clock::now() + 5s, []() -> int {
        throw std::runtime_error("disk gone");
    }));
    EXPECT_EQ(failed.ending, deadline::Ending::Failed);
    EXPECT_EQ(failed.failure, "disk gone");
    EXPECT_EQ(cache_join_error(failed.failure).to_string(),
              "Playback error: MLT frame cache worker join failed: disk gone");
}

TEST(SpawnStoreFrame, ACancelledRequestsFrameStaysInMemoryOnly) {
    struct Case {
        bool cancelled;
        bool superseded_store;
        DiskPresence on_disk;
    };
    const Case cases[] = {
        {false, false, DiskPresence::Yes},
        {true, false, DiskPresence::No},
        {true, true, DiskPresence::Yes},  // kept on purpose, whatever the request
    };
    std::uint8_t tag = 10;
    for (const Case& c : cases) {
        ScrubCoreWindow& w = ScrubCoreWindow::make({}, false);
        const CacheStampPair stamp = stamp_of(*w.state);
        const MltFrameCacheKey key = key_of(++tag);
        auto cancel = std::make_shared<std::atomic<bool>>(c.cancelled);
        if (c.superseded_store) {
            spawn_store_superseded_frame(&w.app, stamp, key, frame_tagged(tag));
        } else {
            spawn_store_frame(&w.app, stamp, key, frame_tagged(tag), cancel);
        }
        ASSERT_TRUE(test::wait_until_true([&] { return cache_updates(w) > 0; }));
        EXPECT_TRUE(w.state->cache.try_lookup_mlt_frame_memory(stamp.cache_epoch, stamp.sequence_revision, key)
                        .is_hit());
        EXPECT_EQ(w.state->cache.try_mlt_frame_on_disk(key), c.on_disk) << c.cancelled << c.superseded_store;
    }
}

// A snapshot whose validity the test decides, and may change later (the
// domain registers only current snapshots).
class TestSnapshot : public mlt_engine::frame_cache::DurableSnapshot {
public:
    explicit TestSnapshot(std::shared_ptr<std::atomic<bool>> current) : current_(std::move(current)) {}
    bool is_current() const override { return current_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> current_;
};

TEST(LookupRegisteredFrame, ADurableSnapshotDecidesAloneWhenThereIsOne) {
    struct Case {
        const char* name;
        bool registered;
        std::optional<bool> durable_current;
        bool found;
        bool with_snapshot;
    };
    const Case cases[] = {
        {"nothing registered", false, std::nullopt, false, false},
        {"registered key", true, std::nullopt, true, false},
        {"current durable snapshot", false, true, true, true},
        {"stale durable snapshot beats a registered key", true, false, false, false},
    };
    for (const Case& c : cases) {
        ScrubCoreWindow& w = ScrubCoreWindow::make({}, false);
        const CacheStampPair stamp = stamp_of(*w.state);
        const state::app::MltHotFrameKey hot{42, stamp.sequence_revision, stamp.cache_epoch, 4, 2, 0, 0};
        ASSERT_TRUE(w.state->cache.store_mlt_frame_memory_if_epoch(stamp.cache_epoch, stamp.sequence_revision,
                                                                   key_of(1), frame_tagged(1)));
        ASSERT_TRUE(w.state->cache.store_mlt_frame_memory_if_epoch(stamp.cache_epoch, stamp.sequence_revision,
                                                                   key_of(2), frame_tagged(2)));
        if (c.registered) w.state->cache.register_mlt_hot_frame_key(hot, key_of(1));
        if (c.durable_current) {
            auto current = std::make_shared<std::atomic<bool>>(true);
            w.state->cache.register_durable_frame(hot, key_of(2), std::make_shared<TestSnapshot>(current));
            ASSERT_TRUE(w.state->cache.durable_frame(hot)) << c.name;
            current->store(*c.durable_current);
        }
        auto found = runtime::block_on(lookup_registered_frame(&w.app, Clock::now() + 5s, hot));
        ASSERT_TRUE(found) << c.name;
        ASSERT_EQ(found->has_value(), c.found) << c.name;
        if (c.found) {
            EXPECT_EQ((*found)->snapshot != nullptr, c.with_snapshot) << c.name;
            const std::uint8_t seed = c.with_snapshot ? 2 : 1;
            EXPECT_EQ((*found)->frame->bytes.bytes()[0], seed) << c.name << ": the frame of the right key";
        }
    }
}

// A durably warmed frame leased on its real source is served while the
// file is the one fingerprinted, and no longer once it is rewritten.
TEST(LookupRegisteredFrame, ADurableFrameIsServedUntilItsSourceChanges) {
    test::ScratchDir dir("durable-source");
    const auto source = dir.path() / "clip.mov";
    std::ofstream(source, std::ios::binary) << "frames";
    auto lease = mlt_engine::frame_cache::DurableIdentityLease::take({source});
    ASSERT_TRUE(lease) << lease.error().message;

    ScrubCoreWindow& w = ScrubCoreWindow::make({}, false);
    const CacheStampPair stamp = stamp_of(*w.state);
    const state::app::MltHotFrameKey hot{7, stamp.sequence_revision, stamp.cache_epoch, 4, 2, 0, 0};
    ASSERT_TRUE(w.state->cache.store_mlt_frame_memory_if_epoch(stamp.cache_epoch, stamp.sequence_revision,
                                                               key_of(3), frame_tagged(3)));
    w.state->cache.register_durable_frame(
        hot, key_of(3), std::make_shared<const mlt_engine::frame_cache::DurableSnapshot>(*lease, nullptr));
    ASSERT_TRUE(w.state->cache.durable_frame(hot)) << "a current snapshot is registered";

    auto found = runtime::block_on(lookup_registered_frame(&w.app, Clock::now() + 5s, hot));
    ASSERT_TRUE(found && found->has_value());
    EXPECT_NE((*found)->snapshot, nullptr);
    EXPECT_EQ((*found)->frame->bytes.bytes()[0], 3);

    std::ofstream(source, std::ios::binary | std::ios::app) << "re-encoded";
    auto stale = runtime::block_on(lookup_registered_frame(&w.app, Clock::now() + 5s, hot));
    ASSERT_TRUE(stale);
    EXPECT_FALSE(stale->has_value()) << "the rewritten source ends the frame's durability";
}

TEST(ProxyModeChangedUnlessBusy, ABusyLockCountsAsNoChange) {
    ScrubCoreWindow& w = ScrubCoreWindow::make({}, false);
    {
        auto mode = w.state->playback.proxy_mode.try_lock();
        *mode = true;
    }
    EXPECT_TRUE(proxy_mode_changed_unless_busy(*w.state, false));
    EXPECT_FALSE(proxy_mode_changed_unless_busy(*w.state, true));
    auto held = w.state->playback.proxy_mode.try_lock();
    EXPECT_FALSE(proxy_mode_changed_unless_busy(*w.state, false)) << "held elsewhere: never waits, no change";
}

TEST(RequestIsCurrent, EveryPartOfTheCheckCanMakeARequestStale) {
    struct Case {
        const char* name;
        bool motion;
        bool cancel;
        bool proxy_differs;
        bool hold_proxy_lock;
        bool edit;
        bool invalidate;
        bool newer_request;  // a plain request was submitted after this one
        bool painted_newer;  // a later motion frame was painted already
        bool current;
    };
    const Case cases[] = {
        {"latest plain request", false, false, false, false, false, false, false, false, true},
        {"cancelled", false, true, false, false, false, false, false, false, false},
        {"proxy mode moved", false, false, true, false, false, false, false, false, false},
        {"proxy mode moved but its lock is busy", false, false, true, true, false, false, false, false, true},
        {"edited", false, false, false, false, true, false, false, false, false},
        {"cache invalidated", false, false, false, false, false, true, false, false, false},
        {"superseded", false, false, false, false, false, false, true, false, false},
        {"motion, latest", true, false, false, false, false, false, false, false, true},
        {"motion after a newer plain request", true, false, false, false, false, false, true, false, false},
        {"motion older than the last painted", true, false, false, false, false, false, false, true, false},
    };
    for (const Case& c : cases) {
        ScrubCoreWindow& w = ScrubCoreWindow::make({}, false);
        preview::PreviewScheduler& scheduler = w.preview->scheduler();
        std::uint64_t hash = 0;
        const auto submit = [&](bool motion) {
            preview::PaintRequest request;
            request.descriptor.content_hash = ++hash;
            request.mode = preview::PreviewMode::scrub();
            return motion ? scheduler.submit_motion(std::move(request)) : scheduler.submit(std::move(request));
        };
        const auto mine = submit(c.motion);
        ASSERT_TRUE(mine.accepted()) << c.name;
        CurrentCheck check{mine.generation, w.state->cache.sequence_version(), w.state->cache.generation(),
                           w.state,         w.preview,
                           std::make_shared<std::atomic<bool>>(c.cancel), false, c.motion};
        if (c.proxy_differs) check.proxy_mode = true;
        if (c.edit) w.state->bump_sequence_version();
        if (c.invalidate) w.state->cache.invalidate_mlt_frame_cache();
        if (c.newer_request) {
            ASSERT_TRUE(submit(false).accepted());
        }
        if (c.painted_newer) scheduler.painted_generation.store(mine.generation + 1);
        auto held = c.hold_proxy_lock ? w.state->playback.proxy_mode.try_lock()
                                      : decltype(w.state->playback.proxy_mode.try_lock()){};
        EXPECT_EQ(request_is_current(check), c.current) << c.name;
    }
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::mlt_cache
