#include "mlt_engine/keyframe_index.hpp"

#include <atomic>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

namespace tavik::mlt_engine {
namespace {

using namespace std::chrono_literals;
using State = KeyframeLookup::State;

KeyframeIndex index_of(std::vector<std::uint32_t> ms) { return *KeyframeIndex::from_milliseconds(std::move(ms)); }

TEST(KeyframeIndex, PreviousKeyframe) {
    const auto index = index_of({4000, 0, 2000, 2000});
    EXPECT_EQ(index.milliseconds(), (std::vector<std::uint32_t>{0, 2000, 4000}));
    EXPECT_EQ(index.previous_keyframe_ms(1999), 0u);
    EXPECT_EQ(index.previous_keyframe_ms(2000), 2000u);
    EXPECT_EQ(index.previous_keyframe_ms(99999), 4000u);
    EXPECT_EQ(index_of({500}).previous_keyframe_ms(499), std::nullopt);
    EXPECT_FALSE(KeyframeIndex::from_milliseconds({}));
}

TEST(KeyframeIndex, DraftSourceSeconds) {
    const auto index = index_of({0, 2000});
    struct Case {
        double s, fps;
        std::optional<double> expected;
    };
    const std::vector<Case> cases = {
        {3.0, 25, 2.08}, {2.01, 25, 2.01}, {-1.0, 25, 0.0}, {3.0, 0, 2.08}, {3.0, std::nan(""), 2.08},
        {3.0, 1, 2.08},  {2.05, 50, 2.04}, {std::nan(""), 25, 0.0},
    };
    for (const auto& c : cases) {
        const auto got = index.draft_source_secs(c.s, c.fps);
        ASSERT_TRUE(got) << c.s;
        EXPECT_NEAR(*got, *c.expected, 1e-12) << c.s << " @ " << c.fps;
    }
    EXPECT_FALSE(index_of({500}).draft_source_secs(0.2, 25));
}

TEST(KeyframeIndexCache, BuildsOnceInTheBackgroundAndRetriesFailures) {
    KeyframeIndexCache cache(150ms);
    std::atomic<int> probes{0};
    std::atomic<bool> empty{false};
    const KeyframeProbe probe = [&](const std::filesystem::path& path, std::chrono::nanoseconds limit)
        -> std::expected<std::vector<std::uint32_t>, std::string> {
        ++probes;
        EXPECT_EQ(limit, std::chrono::seconds(120));
        std::this_thread::sleep_for(30ms);
        if (path == "/broken.mov") return std::unexpected(std::string("no such file"));
        if (empty) return std::vector<std::uint32_t>{};
        return std::vector<std::uint32_t>{2000, 0};
    };

    EXPECT_EQ(cache.lookup_or_build(probe, "/a.mov").state, State::Building);
    EXPECT_EQ(cache.lookup_or_build(probe, "/a.mov").state, State::Building);
    cache.wait_for_builds();
    const auto ready = cache.lookup_or_build(probe, "/a.mov");
    ASSERT_EQ(ready.state, State::Ready);
    EXPECT_EQ(ready.index->milliseconds(), (std::vector<std::uint32_t>{0, 2000}));
    EXPECT_EQ(probes, 1);

    empty = true;
    cache.warm(probe, {"/broken.mov", "/empty.mov"});
    cache.wait_for_builds();
    EXPECT_EQ(cache.lookup_or_build(probe, "/broken.mov").state, State::Unavailable);
    EXPECT_EQ(cache.lookup_or_build(probe, "/empty.mov").state, State::Unavailable) << "no keyframes is a failure";
    EXPECT_EQ(probes, 3);
    std::this_thread::sleep_for(160ms);
    EXPECT_EQ(cache.lookup_or_build(probe, "/empty.mov").state, State::Building) << "retried after the delay";
    cache.wait_for_builds();
    EXPECT_EQ(probes, 4);
}

}  // namespace
}  // namespace tavik::mlt_engine
