// Startup window warming over fake services: the startup reserve, the
// memory window size, validated pruning of the GPU-ready queue, the memory
// window's synchronous and disk-prefetched entries and decoder priming, the
// GPU window against an injected lease source, and giving up when a newer
// start arrives.

#include "preview/monitors/program/playback/cache/startup_window.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <vector>

#include "src/commands/metal_preview/program/playback/cache/cache_fixture.hpp"
#include "preview/monitors/program/playback/cache/prefetch/decoder_next.hpp"
#include "preview/monitors/program/playback/cache/startup_services.hpp"

namespace tavik::commands::metal_preview::program::playback::cache {
namespace {

using testing::CacheSpec;
using testing::make_cache;
using Clock = std::chrono::steady_clock;
using Key = mlt_engine::MltFrameCacheKey;
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// Descriptors by hand; `version` changes every key.
preview::descriptor::DescriptorBuilder builder(std::shared_ptr<int> version = std::make_shared<int>(0)) {
    return [version](const types::Sequence& sequence, std::span<const types::Sequence>,
                     std::span<const types::MediaItem>, std::uint64_t edit_version, std::uint32_t, double seconds,
                     bool) -> std::expected<preview::descriptor::FrameDescriptor, preview::descriptor::BuildError> {
        preview::descriptor::FrameDescriptor d;
        d.sequence_id = sequence.id;
        d.time_ticks = static_cast<std::int64_t>(seconds * 120000) + (*version * 7);
        d.edit_version = edit_version;
        return d;
    };
}

// The text of a playback error (other kinds keep their kind's prefix, so
// they never match).
std::string message(const TavikError& error) {
    const auto* playback = error.as<error_kind::PlaybackError>();
    return playback ? playback->message : error.to_string();
}

Key gpu_frame_key(std::uint8_t id) {
    utils::Digest32 digest{};
    digest[0] = id;
    digest[31] = 0xee;
    return Key(digest);
}

TEST(StartupReserveSwitch, OnlyTheExactValueZeroTurnsTheReserveOff) {
    struct Case {
        const char* value;
        bool enabled;
    };
    for (const Case& c : std::vector<Case>{{nullptr, true}, {"0", false}, {"1", true}, {"", true}, {"00", true},
                                           {"false", true}, {" 0", true}}) {
        EXPECT_EQ(reserve_enabled_value(c.value), c.enabled) << (c.value ? c.value : "unset");
    }
}

TEST(StartupReserve, KeepsOnlyTheUnbrokenRunFromTheStartFrame) {
    struct Case {
        const char* name;
        std::uint32_t start;
        bool forward;
        std::set<std::uint32_t> ready;
        std::set<std::uint32_t> retained;
        std::optional<std::uint32_t> first_missing;
    };
    const std::vector<Case> cases = {
        {"gap after 12", 10, true, {10, 11, 12, 14}, {10, 11, 12}, 13},
        {"start not ready", 9, true, {10, 11, 12, 14}, {10, 11, 12}, 13},
        {"nothing ready", 5, true, {}, {}, 6},
        {"nothing ready backward", 5, false, {}, {}, 4},
        {"backward run", 12, false, {9, 10, 11, 12, 14}, {9, 10, 11, 12}, 8},
        {"backward to frame 0", 2, false, {0, 1, 2}, {0, 1, 2}, std::nullopt},
        {"backward from frame 0", 0, false, {0, 1}, {0}, std::nullopt},
        {"forward from the last index", kMax, true, {kMax}, {kMax}, std::nullopt},
        {"forward to the last index", kMax - 1, true, {kMax - 1, kMax}, {kMax - 1, kMax}, std::nullopt},
    };
    for (const Case& c : cases) {
        const StartupReserve reserve = contiguous_startup_reserve(c.start, c.forward, c.ready);
        EXPECT_EQ(reserve.retained, c.retained) << c.name;
        EXPECT_EQ(reserve.first_missing, c.first_missing) << c.name;
    }
}

TEST(StartupMemoryWindow, SizeStaysWithinAGibibyteAndEightFrames) {
    struct Case {
        OutputSize size;
        std::uint32_t n;
    };
    const std::vector<Case> cases = {
        {{1920, 1080}, 8}, {{7680, 4320}, 7}, {{8192, 8192}, 3},   {{0, 0}, 1},         {{0, 1080}, 1},
        {{16384, 8192}, 1},  // exactly 512 MiB: two fit, one after the start
        {{16384, 8194}, 1},  // above 512 MiB
        {{65535, 65535}, 1}, {{2, 2}, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(memory_window_size(c.size), c.n) << c.size.width << "x" << c.size.height;
    }
}

GpuReadyFrame fake_gpu_frame(std::uint32_t index, Key key, std::uint64_t signal = 0) {
    return GpuReadyFrame{key, index, nullptr, GpuRenderIdentity{static_cast<std::int64_t>(index), signal}};
}

std::vector<std::uint32_t> queued_indices(GpuReadyQueue& queue) {
    std::vector<std::uint32_t> out;
    queue.with_frames([&](std::deque<GpuReadyFrame>& frames) {
        for (const GpuReadyFrame& frame : frames) out.push_back(frame.frame_index);
    });
    return out;
}

TEST(GpuReadyPruning, RejectedFramesLeaveInOrderAndFramesQueuedMeanwhileStay) {
    GpuReadyQueue queue;
    for (std::uint32_t i : {5u, 1u, 4u, 2u}) {
        queue.push_back(fake_gpu_frame(i, gpu_frame_key(static_cast<std::uint8_t>(i))));
    }
    bool pushed = false;
    retain_validated(queue, [&](const QueuedFrame& frame) {
        // Validation runs without the queue lock: a frame may arrive meanwhile.
        if (!pushed) {
            queue.push_back(fake_gpu_frame(9, gpu_frame_key(9)));
            pushed = true;
        }
        return frame.frame_index % 2 == 0;
    });
    EXPECT_EQ(queued_indices(queue), (std::vector<std::uint32_t>{4, 2, 9}));
}

TEST(GpuReadyPruning, OnlyTheSameRenderIsRemoved) {
    GpuReadyQueue queue;
    queue.push_back(fake_gpu_frame(3, gpu_frame_key(3), 1));
    queue.push_back(fake_gpu_frame(3, gpu_frame_key(3), 2));
    retain_validated(queue, [](const QueuedFrame& frame) { return frame.identity.signal_value != 1; });
    std::vector<std::uint64_t> signals;
    queue.with_frames([&](std::deque<GpuReadyFrame>& frames) {
        for (const GpuReadyFrame& frame : frames) signals.push_back(frame.identity.signal_value);
    });
    EXPECT_EQ(signals, (std::vector<std::uint64_t>{2}));
}

// --- warming over fake services ---

struct FakeServices final : StartupServices {
    PlaybackFrameCacheSlot slot_;
    bool reserve = false;
    std::optional<DomainCounters> counters = DomainCounters{3, 7};
    std::vector<std::vector<Key>> protected_sets;
    std::set<Key> on_disk;
    std::set<Key> in_memory;
    std::vector<Key> scheduled;
    std::vector<std::uint32_t> promoted;
    std::vector<std::uint32_t> rendered;
    std::vector<bool> rendered_with_lease;
    std::map<Key, std::uint32_t> index_of;
    int status_requests = 0;
    struct Prime {
        std::uint32_t frame, lowest, highest;
    };
    std::vector<Prime> primes;
    std::optional<std::string> render_error;
    std::optional<std::string> prime_error;
    // The shared lane's graph rebuilt by another request before the prime.
    bool prime_graph_moved = false;
    // Renders that find the shared lane's graph rebuilt by another request.
    int renders_graph_moved = 0;
    // A newer start issued while the prime runs.
    bool prime_superseded = false;
    std::optional<std::int64_t> rendered_index_offset;
    // Runs after each promotion and render (supersede mid-way).
    std::function<void()> after_step;

    // Lease source: how many leases are free; every further request waits
    // until the deadline (or the start stops being current).
    enum class Pool { Unavailable, Leases };
    Pool pool = Pool::Unavailable;
    int free_leases = 0;
    int lease_requests = 0;
    std::function<void()> while_waiting;

    PlaybackFrameCacheSlot& slot() override { return slot_; }
    bool gpu_reserve_enabled() override { return reserve; }
    Clock::time_point now() override { return Clock::now(); }
    std::shared_ptr<void> raise_priority() override { return nullptr; }
    std::optional<DomainCounters> domain_counters() override { return counters; }
    void protect_memory(const std::vector<Key>& keys) override { protected_sets.push_back(keys); }
    bool promote_from_disk(std::uint64_t, std::uint64_t, const Key& key, StartToken) override {
        promoted.push_back(index_of[key]);
        const bool loaded = on_disk.contains(key) || in_memory.contains(key);
        if (loaded) in_memory.insert(key);
        if (after_step) after_step();
        return loaded;
    }
    bool try_contains_memory(std::uint64_t, std::uint64_t, const Key& key) override { return in_memory.contains(key); }
    bool try_store_memory(std::uint64_t, std::uint64_t, const Key& key, Frame) override {
        in_memory.insert(key);
        return true;
    }
    bool store_memory(std::uint64_t e, std::uint64_t r, const Key& key, Frame frame) override {
        return try_store_memory(e, r, key, std::move(frame));
    }
    void request_cache_status() override { ++status_requests; }
    void schedule_disk(PlaybackFrameCache&, const Key& key) override { scheduled.push_back(key); }

    std::expected<prefetch::ReadyFrame, SessionError> render(const prefetch::PlaybackFrameRequest& request,
                                                             std::optional<preview::GpuPresentLease> lease) override {
        rendered.push_back(request.frame);
        rendered_with_lease.push_back(lease.has_value());
        if (after_step) after_step();
        if (render_error) return std::unexpected(SessionError(mlt::MltError::invalid_timeline(*render_error)));
        if (renders_graph_moved > 0) {
            --renders_graph_moved;
            return std::unexpected(SessionError(mlt_engine::session::session_error::StaleGraphOptions{}));
        }
        const std::uint32_t index =
            static_cast<std::uint32_t>(static_cast<std::int64_t>(request.frame) + rendered_index_offset.value_or(0));
        if (lease) {
            return prefetch::ReadyFrame{prefetch::GpuResidentReady{
                std::make_unique<preview::GpuPresentLease>(std::move(*lease)), index, {index, 1}}};
        }
        auto frame = std::make_shared<mlt::timeline::BgraFrame>();
        frame->frame = index;
        return prefetch::ReadyFrame{mlt_engine::frame_cache::SharedFrame(frame)};
    }
    std::expected<void, SessionError> prime_decoder(PlaybackFrameCache&, std::uint32_t frame, std::uint32_t lowest,
                                                    std::uint32_t highest, std::function<bool()> wanted) override {
        primes.push_back({frame, lowest, highest});
        EXPECT_TRUE(wanted());
        if (prime_superseded) {
            (void)slot_.issue_start_token();
            return std::unexpected(SessionError(mlt::MltError::invalid_timeline("superseded")));
        }
        if (prime_graph_moved) {
            return std::unexpected(SessionError(mlt_engine::session::session_error::StaleGraphOptions{}));
        }
        if (prime_error) return std::unexpected(SessionError(mlt::MltError::invalid_timeline(*prime_error)));
        return {};
    }

    preview::GpuPresentLease make_lease() {
        return preview::GpuPresentLease(std::make_shared<std::atomic<bool>>(true),
                                        std::make_shared<preview::SharedSlot>(), nullptr,
                                        std::make_shared<preview::LeaseAvailability>());
    }
    preview::AcquireOutcome acquire_lease_with_slots(std::uint32_t, std::uint32_t, std::size_t) override {
        if (pool == Pool::Unavailable) return preview::LeaseUnavailable{};
        if (free_leases == 0) return preview::LeaseBusy{0, std::make_shared<preview::LeaseAvailability>()};
        --free_leases;
        return make_lease();
    }
    preview::AcquireUntilOutcome acquire_playback_lease_until(std::uint32_t, std::uint32_t, Clock::time_point,
                                                              const std::function<bool()>& is_current) override {
        ++lease_requests;
        if (!is_current()) return preview::LeaseStopped{false};
        if (pool == Pool::Unavailable) return preview::LeaseUnavailable{};
        if (free_leases > 0) {
            --free_leases;
            return make_lease();
        }
        if (while_waiting) while_waiting();
        return preview::LeaseStopped{is_current()};
    }
};

class StartupWarming : public ::testing::Test {
protected:
    void SetUp() override {
        queue()->clear();
        // Another cache's decoder record: this cache's decoder never resumes.
        forget_decoder();
        token_ = services_.slot_.issue_start_token();
        cache_ = make_cache(CacheSpec{.token = token_, .revision = 7, .epoch = 3, .builder = builder()});
    }
    void TearDown() override { queue()->clear(); }

    static std::shared_ptr<GpuReadyQueue> queue() { return shared_gpu_ready(); }
    static void forget_decoder() {
        prefetch::record_decoder_position(prefetch::decoder_key(utils::Uuid{}, 999, false, false, 1), 0);
    }

    Key key_at(std::uint32_t frame) {
        auto probed = cache_->probe_frame(frame, playback_frame_time(cache_->frame_grid(), frame));
        EXPECT_TRUE(probed.has_value());
        services_.index_of[probed->key] = frame;
        return probed->key;
    }
    // The window's keys, known to the fake by frame.
    std::vector<Key> keys_from(std::uint32_t first, std::uint32_t last) {
        std::vector<Key> out;
        for (std::uint32_t f = first; f <= last; ++f) out.push_back(key_at(f));
        return out;
    }
    std::vector<std::uint32_t> scheduled_frames() {
        std::vector<std::uint32_t> out;
        for (const Key& key : services_.scheduled) out.push_back(services_.index_of[key]);
        return out;
    }

    std::expected<bool, TavikError> warm(std::int32_t count, double start, double rate = 1.0) {
        return warm_startup_window_with(*cache_, services_, count, start, rate);
    }

    FakeServices services_;
    StartToken token_ = 0;
    std::unique_ptr<PlaybackFrameCache> cache_;
};

TEST_F(StartupWarming, MemoryWindowLoadsTheFirstEntriesAndPrefetchesTheRest) {
    // Start at 2 s = frame 48 of 24 fps; 1920x1080 holds 9 entries.
    const std::vector<Key> keys = keys_from(48, 56);
    services_.on_disk = {keys[0], keys[2]};

    auto ready = warm(2, 2.0);
    ASSERT_TRUE(ready.has_value()) << message(ready.error());
    EXPECT_TRUE(*ready);
    ASSERT_EQ(services_.protected_sets.size(), 1u);
    EXPECT_EQ(services_.protected_sets[0], keys);
    // Entries 0..2 at once: 48 and 50 from disk, 49 rendered and stored.
    EXPECT_EQ(services_.promoted, (std::vector<std::uint32_t>{48, 49, 50}));
    EXPECT_EQ(services_.rendered, (std::vector<std::uint32_t>{49}));
    EXPECT_EQ(services_.rendered_with_lease, (std::vector<bool>{false}));
    EXPECT_EQ(services_.status_requests, 1);
    EXPECT_EQ(scheduled_frames(), (std::vector<std::uint32_t>{51, 52, 53, 54, 55, 56}));
    // The last synchronous entry was loaded: the decoder continues after 48..50.
    ASSERT_EQ(services_.primes.size(), 1u);
    EXPECT_EQ(services_.primes[0].frame, 50u);
    EXPECT_EQ(services_.primes[0].lowest, 48u);
    EXPECT_EQ(services_.primes[0].highest, 50u);
    EXPECT_EQ(cache_->render_prefetch().shared().last_rendered_frame->load(), 50u);
    EXPECT_EQ(cache_->render_prefetch().shared().render_cursor->load(), 50u);
    EXPECT_EQ(prefetch::decoder_next(prefetch::decoder_key(cache_->sequence_uuid(), 7, false, false, 1)), 50u);
}

TEST_F(StartupWarming, ANegativeCountSendsEveryEntryToDiskPrefetch) {
    keys_from(10, 18);
    auto ready = warm(-1, 10.0 / 24.0);
    ASSERT_TRUE(ready.has_value());
    EXPECT_TRUE(*ready);
    EXPECT_EQ(scheduled_frames(), (std::vector<std::uint32_t>{10, 11, 12, 13, 14, 15, 16, 17, 18}));
    EXPECT_TRUE(services_.promoted.empty());
    EXPECT_TRUE(services_.rendered.empty());
    EXPECT_TRUE(services_.primes.empty());
}

TEST_F(StartupWarming, AtTheLastFrameEveryEntryNamesTheLastFrame) {
    const Key last = key_at(239);
    services_.on_disk = {last};
    auto ready = warm(0, 100.0);  // past the end: the last frame
    ASSERT_TRUE(ready.has_value());
    ASSERT_EQ(services_.protected_sets.size(), 1u);
    EXPECT_EQ(services_.protected_sets[0], std::vector<Key>(9, last));
    EXPECT_EQ(services_.promoted, (std::vector<std::uint32_t>{239}));
    EXPECT_EQ(services_.primes.size(), 1u);
}

TEST_F(StartupWarming, BackwardPlaybackWarmsTheFramesBeforeTheStart) {
    keys_from(2, 10);
    auto ready = warm(-1, 10.0 / 24.0, -1.0);
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ(scheduled_frames(), (std::vector<std::uint32_t>{10, 9, 8, 7, 6, 5, 4, 3, 2}));
}

TEST_F(StartupWarming, ANewerStartMidWayAnswersFalseAndStopsWorking) {
    keys_from(48, 56);
    services_.after_step = [&] { (void)services_.slot_.issue_start_token(); };
    auto ready = warm(2, 2.0);
    ASSERT_TRUE(ready.has_value());
    EXPECT_FALSE(*ready);
    EXPECT_EQ(services_.promoted.size(), 1u);  // nothing after the first step
    EXPECT_TRUE(services_.scheduled.empty());
}

TEST_F(StartupWarming, ASupersededStartProtectsNothing) {
    keys_from(48, 56);
    (void)services_.slot_.issue_start_token();
    auto ready = warm(2, 2.0);
    ASSERT_TRUE(ready.has_value());
    EXPECT_FALSE(*ready);
    EXPECT_TRUE(services_.protected_sets.empty());
}

TEST_F(StartupWarming, FailuresNameTheStepThatFailed) {
    keys_from(48, 56);
    {
        services_.render_error = "no graph";
        auto ready = warm(0, 2.0);
        ASSERT_FALSE(ready.has_value());
        EXPECT_EQ(message(ready.error()).rfind("MLT playback preroll frame failed: ", 0), 0u)
            << message(ready.error());
        services_.render_error.reset();
    }
    {
        services_.on_disk = {key_at(48)};
        services_.prime_error = "decoder gone";
        auto ready = warm(0, 2.0);
        ASSERT_FALSE(ready.has_value());
        EXPECT_EQ(message(ready.error()).rfind("MLT playback decoder preroll failed: ", 0), 0u)
            << message(ready.error());
        services_.prime_error.reset();
    }
}

// Priming only warms the decoder: a start whose prime lost the shared graph
// to another request goes on, and one superseded meanwhile ends quietly.
TEST_F(StartupWarming, APrimeThatLostTheGraphOrItsStartIsNoFailure) {
    keys_from(48, 56);
    services_.on_disk = {key_at(48)};
    services_.prime_graph_moved = true;
    auto moved = warm(0, 2.0);
    ASSERT_TRUE(moved.has_value()) << message(moved.error());
    EXPECT_TRUE(*moved);
    services_.prime_graph_moved = false;
    services_.prime_superseded = true;
    auto superseded = warm(0, 2.0);
    ASSERT_TRUE(superseded.has_value()) << message(superseded.error());
    EXPECT_FALSE(*superseded);
}

// A preroll render whose graph a settled frame rebuilt meanwhile is asked
// again and the start goes on; one that keeps losing it fails, naming why.
TEST_F(StartupWarming, APrerollRenderThatLostTheGraphIsAskedAgain) {
    keys_from(48, 56);
    services_.renders_graph_moved = 1;
    auto moved = warm(0, 2.0);
    ASSERT_TRUE(moved.has_value()) << message(moved.error());
    EXPECT_TRUE(*moved);
    ASSERT_GE(services_.rendered.size(), 2u);
    EXPECT_EQ(services_.rendered[0], services_.rendered[1]) << "the same frame asked again";
    services_.in_memory.clear();
    forget_decoder();
    services_.renders_graph_moved = 100;
    auto lost = warm(0, 2.0);
    ASSERT_FALSE(lost.has_value());
    EXPECT_NE(message(lost.error()).find("graph options changed before render"), std::string::npos)
        << message(lost.error());
}

TEST_F(StartupWarming, StartTimesThatAreNotOnTheGridFailAndMinusZeroIsZero) {
    for (double bad : {-0.5, std::nan(""), std::numeric_limits<double>::infinity()}) {
        auto ready = warm(0, bad);
        ASSERT_FALSE(ready.has_value()) << bad;
        EXPECT_EQ(message(ready.error()).rfind("MLT playback frame location failed: ", 0), 0u)
            << message(ready.error());
    }
    keys_from(0, 8);
    auto ready = warm(-1, -0.0);
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ(scheduled_frames().front(), 0u);
}

TEST_F(StartupWarming, TheResidentRunStopsAtTheFirstFrameNotInMemoryOrAfterAGap) {
    const std::vector<Key> keys = keys_from(10, 14);
    auto entry = [&](std::uint32_t f) { return WindowEntry{f / 24.0, f, keys[f - 10]}; };
    services_.in_memory = {keys[0], keys[1], keys[2], keys[4]};
    EXPECT_EQ(resident_window(*cache_, services_, 10, {entry(10), entry(11), entry(12), entry(13), entry(14)}),
              std::make_pair(10u, 12u));
    EXPECT_EQ(resident_window(*cache_, services_, 10, {entry(10), entry(12)}), std::make_pair(10u, 10u));
    services_.in_memory.clear();
    EXPECT_EQ(resident_window(*cache_, services_, 10, {entry(10), entry(11)}), std::make_pair(10u, 10u));
}

// --- the GPU window ---

TEST_F(StartupWarming, GpuWindowRendersTheStartFrameOrSevenFramesIntoTheQueue) {
    services_.reserve = true;
    services_.pool = FakeServices::Pool::Leases;
    struct Case {
        std::int32_t count;
        std::vector<std::uint32_t> frames;
    };
    for (const Case& c : std::vector<Case>{{0, {48}}, {2, {48, 49, 50, 51, 52, 53, 54}}}) {
        queue()->clear();
        forget_decoder();
        services_.rendered.clear();
        services_.free_leases = 16;
        auto ready = warm(c.count, 2.0);
        ASSERT_TRUE(ready.has_value()) << message(ready.error());
        EXPECT_TRUE(*ready);
        EXPECT_EQ(services_.rendered, c.frames) << c.count;
        EXPECT_EQ(queued_indices(*queue()), c.frames) << c.count;
        EXPECT_TRUE(services_.protected_sets.empty());  // the memory window was not used
    }
    EXPECT_TRUE(queue()->has_frame(key_at(48), 48));
}

TEST_F(StartupWarming, GpuWindowKeepsTheUnbrokenReserveOfAnEarlierRun) {
    services_.reserve = true;
    services_.pool = FakeServices::Pool::Leases;
    services_.free_leases = 16;
    queue()->push_back(fake_gpu_frame(48, key_at(48)));
    queue()->push_back(fake_gpu_frame(49, key_at(49)));
    queue()->push_back(fake_gpu_frame(51, key_at(51)));        // beyond the gap at 50
    queue()->push_back(fake_gpu_frame(52, gpu_frame_key(1)));  // content changed since
    queue()->push_back(fake_gpu_frame(200, key_at(200)));      // far outside the window
    auto ready = warm(2, 2.0);
    ASSERT_TRUE(ready.has_value()) << message(ready.error());
    EXPECT_TRUE(*ready);
    EXPECT_EQ(services_.rendered, (std::vector<std::uint32_t>{50, 51, 52, 53, 54}));
    EXPECT_EQ(queued_indices(*queue()), (std::vector<std::uint32_t>{48, 49, 50, 51, 52, 53, 54}));
}

TEST_F(StartupWarming, GpuWindowLeavesTheStartFrameToADecoderAlreadyPastIt) {
    services_.reserve = true;
    services_.pool = FakeServices::Pool::Leases;
    services_.free_leases = 16;
    prefetch::record_decoder_position(prefetch::decoder_key(cache_->sequence_uuid(), 7, false, false, 1), 48);
    auto ready = warm(2, 2.0);
    ASSERT_TRUE(ready.has_value()) << message(ready.error());
    EXPECT_EQ(services_.rendered, (std::vector<std::uint32_t>{49, 50, 51, 52, 53, 54}));
}

TEST_F(StartupWarming, GpuWindowAtTheLastFrameRendersItOnce) {
    services_.reserve = true;
    services_.pool = FakeServices::Pool::Leases;
    services_.free_leases = 16;
    auto ready = warm(2, 10.0);  // frame 239 of 240
    ASSERT_TRUE(ready.has_value());
    EXPECT_TRUE(*ready);
    EXPECT_EQ(services_.rendered, (std::vector<std::uint32_t>{239}));
}

TEST_F(StartupWarming, WithoutAGpuPresenterTheMemoryWindowIsUsed) {
    services_.reserve = true;
    services_.pool = FakeServices::Pool::Unavailable;
    keys_from(48, 56);
    auto ready = warm(0, 2.0);
    ASSERT_TRUE(ready.has_value());
    EXPECT_TRUE(*ready);
    EXPECT_EQ(services_.protected_sets.size(), 1u);
    EXPECT_TRUE(queue()->size() == 0);
}

TEST_F(StartupWarming, TheLeaseWaitEndsInFalseWhenSupersededAndFailsAtTheDeadlineOtherwise) {
    services_.reserve = true;
    services_.pool = FakeServices::Pool::Leases;
    services_.free_leases = 0;
    {
        auto ready = warm(2, 2.0);
        ASSERT_FALSE(ready.has_value());
        EXPECT_EQ(message(ready.error()),
                  "MLT GPU startup reserve failed: GPU playback slots did not become available before the startup "
                  "deadline");
    }
    {
        services_.while_waiting = [&] { (void)services_.slot_.issue_start_token(); };
        auto ready = warm(2, 2.0);
        ASSERT_TRUE(ready.has_value()) << message(ready.error());
        EXPECT_FALSE(*ready);
        EXPECT_TRUE(services_.rendered.empty());
    }
}

TEST_F(StartupWarming, ALeaseRunningOutMidWindowIsAnError) {
    services_.reserve = true;
    services_.pool = FakeServices::Pool::Leases;
    services_.free_leases = 2;
    services_.counters = DomainCounters{3, 7};
    // The third frame's lease wait times out while the start is current.
    auto ready = warm(2, 2.0);
    ASSERT_FALSE(ready.has_value());
    EXPECT_EQ(message(ready.error()).rfind("MLT GPU startup reserve failed: ", 0), 0u);
    EXPECT_EQ(services_.rendered, (std::vector<std::uint32_t>{48, 49}));
}

TEST_F(StartupWarming, ARenderOfAnotherFrameThanAskedFails) {
    services_.reserve = true;
    services_.pool = FakeServices::Pool::Leases;
    services_.free_leases = 16;
    services_.rendered_index_offset = 1;
    auto ready = warm(0, 2.0);
    ASSERT_FALSE(ready.has_value());
    EXPECT_EQ(message(ready.error()), "MLT playback preroll expected frame 48, received 49");
    EXPECT_EQ(queue()->size(), 0u);
}

TEST_F(StartupWarming, AnEditOrInvalidationEndsGpuWarmingQuietly) {
    services_.reserve = true;
    services_.pool = FakeServices::Pool::Leases;
    services_.free_leases = 16;
    services_.after_step = [&] { services_.counters = DomainCounters{3, 8}; };
    auto ready = warm(2, 2.0);
    ASSERT_TRUE(ready.has_value());
    EXPECT_FALSE(*ready);
    EXPECT_EQ(services_.rendered.size(), 1u);
    EXPECT_EQ(queue()->size(), 0u);  // rendered, then dropped: not published
}

TEST_F(StartupWarming, TheGpuReserveSwitchOffMeansTheMemoryWindow) {
    services_.reserve = false;
    services_.pool = FakeServices::Pool::Leases;
    services_.free_leases = 16;
    keys_from(48, 56);
    auto ready = warm(2, 2.0);
    ASSERT_TRUE(ready.has_value());
    EXPECT_EQ(services_.protected_sets.size(), 1u);
    EXPECT_EQ(services_.lease_requests, 0);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::playback::cache
