// Which frames of a page are rendered ahead, in which order, and which stay.
#include "html_engine/page_ahead.hpp"

#include <map>

#include <gtest/gtest.h>

#include "preview/program_overlay.hpp"

namespace tavik::html_page_ahead {
namespace {

constexpr std::uint64_t kHd = 1920ull * 1080 * 4;
constexpr std::uint64_t kUhd = 3840ull * 2160 * 4;

Settings settings_of(std::map<std::string, std::string> env) {
    return Settings::from([&](const char* name) -> const char* {
        const auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    });
}

StateText text(std::string s) { return std::make_shared<const std::string>(std::move(s)); }

FramePtr frame_of(std::uint64_t bytes, double time = 0) {
    return std::make_shared<const preview::OverlayFrame>(
        preview::OverlayFrame{std::vector<std::uint8_t>(bytes), time, 0, 0});
}

std::vector<std::int64_t> predicted_micros(const Ahead& ahead) {
    std::vector<std::int64_t> out;
    if (!ahead.plan) return out;
    for (const auto& [t, key] : ahead.plan->predictions()) out.push_back(key.micros);
    return out;
}

TEST(AheadFrames, DepthsFromFrameSizeAndSwitches) {
    struct Case {
        std::map<std::string, std::string> env;
        std::uint64_t frame_bytes;
        std::uint64_t depth;
        std::uint64_t entry_depth;
    };
    const Case cases[] = {
        {{}, 0, 1, 2},                                         // nothing rendered yet
        {{}, kHd, 12, 12},                                     // 16 would fit, 12 at most
        {{}, kUhd, 4, 4},
        {{}, kDefaultAheadBytes + 1, 1, 1},                    // larger than the budget
        {{{"TAVIK_HTML_AHEAD_FRAMES", "0"}}, kHd, 1, 1},
        {{{"TAVIK_HTML_AHEAD_FRAMES", "+20"}}, 0, 20, 2},      // no upper bound; a warm plan of nothing is 2
        {{{"TAVIK_HTML_AHEAD_FRAMES", "-3"}}, kHd, 12, 12},    // not unsigned: ignored
        {{{"TAVIK_HTML_AHEAD_BYTES", "lots"}}, kHd, 12, 12},   // not a number keeps the default budget
        {{{"TAVIK_HTML_AHEAD_BYTES", "0"}}, kUhd, 4, 4},
        {{{"TAVIK_HTML_AHEAD_BYTES", "+16588800"}}, kHd, 2, 2},
        {{{"TAVIK_HTML_WARM_FRAMES", "0"}}, 0, 1, 1},
        {{{"TAVIK_HTML_WARM_FRAMES", "5"}}, kHd, 12, 5},
    };
    for (const Case& c : cases) {
        const Settings s = settings_of(c.env);
        const std::string what = (c.env.empty() ? "default" : c.env.begin()->first + "=" + c.env.begin()->second) +
                                 " bytes=" + std::to_string(c.frame_bytes);
        EXPECT_EQ(depth(c.frame_bytes, s), c.depth) << what;
        EXPECT_EQ(entry_depth(c.frame_bytes, s), c.entry_depth) << what;
    }
}

TEST(AheadFrames, PlaybackStepFromRequestsOrPublishedPlayback) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> env;
        std::optional<double> last;
        double time;
        std::optional<double> published;
        std::optional<double> step;
    };
    const Case cases[] = {
        {"frame after frame", {}, 1.0, 1.033, std::nullopt, 1.033 - 1.0},
        {"reverse scrubbing", {}, 1.0, 0.967, std::nullopt, 0.967 - 1.0},
        {"a jump gives none", {}, 1.0, 1.5, std::nullopt, std::nullopt},
        {"a jump during playback", {}, 1.0, 1.5, 0.04, 0.04},
        {"the same time again", {}, 1.0, 1.0, std::nullopt, std::nullopt},
        {"first request during playback", {}, std::nullopt, 3.0, -0.02, -0.02},
        {"exactly a quarter second", {}, 1.0, 1.25, std::nullopt, 0.25},
        {"no prefetch", {{"TAVIK_HTML_NO_PREFETCH", ""}}, 1.0, 1.033, 0.04, std::nullopt},
        {"no preroll ignores playback", {{"TAVIK_HTML_NO_PREROLL", "0"}}, 1.0, 1.5, 0.04, std::nullopt},
        {"no preroll keeps requests", {{"TAVIK_HTML_NO_PREROLL", "0"}}, 1.0, 1.033, 0.04, 1.033 - 1.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(playback_step(c.last, c.time, settings_of(c.env), c.published), c.step) << c.what;
    }
}

TEST(AheadFrames, PublishedPlayingStep) {
    publish_playing_step(0.04);
    EXPECT_EQ(playback_step(std::nullopt, 1.0, Settings{}), 0.04);
    PLAYING_STEP.store(0);
    EXPECT_EQ(playback_step(std::nullopt, 1.0, Settings{}), std::nullopt);
}

TEST(AheadFrames, KeysCompareRoundedMicrosAndStateText) {
    EXPECT_EQ(FrameKey::at(1.0000005, nullptr).micros, 1'000'001);
    EXPECT_EQ(FrameKey::at(-0.0000005, nullptr).micros, -1);
    EXPECT_EQ(FrameKey::at(1.033, nullptr).micros, 1'033'000);
    EXPECT_EQ(FrameKey::at(1.0, text("{\"a\":1}")), FrameKey::at(1.0000001, text("{\"a\":1}")));
    EXPECT_NE(FrameKey::at(1.0, text("{}")), FrameKey::at(1.0, nullptr));
    EXPECT_NE(FrameKey::at(1.0, text("{}")), FrameKey::at(1.0, text("{ }")));
    EXPECT_EQ(FrameKey::at(1.0, nullptr), FrameKey::at(1.0, nullptr));
}

TEST(AheadFrames, RequestsOneFrameApartPlanTheNextFrames) {
    Ahead ahead{.settings = Settings{}};
    ahead.frame_bytes = kHd;
    const StateText state = text("{}");
    ahead.ask(FrameKey::at(1.0, state), std::nullopt, 1.0);
    EXPECT_FALSE(ahead.plan);
    ahead.ask(FrameKey::at(1.033, state), playback_step(1.0, 1.033, ahead.settings, std::nullopt), 1.033);
    ASSERT_TRUE(ahead.plan);
    const auto predicted = predicted_micros(ahead);
    ASSERT_EQ(predicted.size(), 12u);
    EXPECT_EQ(predicted[0], 1'066'000);
    EXPECT_EQ(predicted[1], 1'099'000);
    EXPECT_EQ(ahead.plan->state, state);

    // Requests first, oldest first; then the plan.
    EXPECT_EQ(ahead.next_work()->key, FrameKey::at(1.0, state));
    ahead.in_flight = FrameKey::at(1.0, state);
    EXPECT_EQ(ahead.next_work()->key, FrameKey::at(1.033, state));
    ahead.ready.emplace_back(FrameKey::at(1.033, state), frame_of(kHd));
    EXPECT_EQ(ahead.next_work()->key.micros, 1'066'000);

    // A jump without a published step cancels the plan.
    ahead.ask(FrameKey::at(1.5, state), playback_step(1.033, 1.5, ahead.settings, std::nullopt), 1.5);
    EXPECT_FALSE(ahead.plan);
}

TEST(AheadFrames, ReverseStepsStopBeforeNegativeTimes) {
    Ahead ahead{.settings = Settings{}};
    ahead.frame_bytes = kHd;
    ahead.ask(FrameKey::at(0.1, nullptr), -0.033, 0.1);
    EXPECT_EQ(predicted_micros(ahead), (std::vector<std::int64_t>{67'000, 34'000, 1'000}));
    EXPECT_FALSE(ahead.plan->predicts(FrameKey::at(-0.032, nullptr)));
}

TEST(AheadFrames, NoPrefetchRequestsNeverPlanButWarmsDo) {
    Ahead ahead{.settings = settings_of({{"TAVIK_HTML_NO_PREFETCH", "1"}})};
    ahead.ask(FrameKey::at(1.0, nullptr), playback_step(0.967, 1.0, ahead.settings, 0.033), 1.0);
    EXPECT_FALSE(ahead.plan);
    ahead.warm(FrameKey::at(2.0, nullptr), 0.04, 2.0);
    ASSERT_TRUE(ahead.plan);
    // A warm plan starts one step before: its predictions begin at the warmed time.
    EXPECT_EQ(predicted_micros(ahead), (std::vector<std::int64_t>{2'000'000, 2'040'000}));
    EXPECT_EQ(ahead.last_ask, 2.0 - 0.04);
}

TEST(AheadFrames, WarmAnnouncesOneFrame) {
    struct Case {
        const char* what;
        std::optional<double> step;
        bool underway;
        bool wanted;
        bool plan;
    };
    const Case cases[] = {
        {"no step", std::nullopt, false, true, false},
        {"a playback step", 1.0 / 30, false, true, true},
        {"a step too long is none", 0.5, false, true, false},
        {"a zero step is none", 0.0, false, true, false},
        {"underway with a step", 1.0 / 30, true, false, true},
        {"underway without a step keeps the earlier one", std::nullopt, true, true, false},
    };
    for (const Case& c : cases) {
        Ahead ahead{.settings = Settings{}};
        const FrameKey earlier = FrameKey::at(9.0, nullptr);
        ahead.wanted = Work{9.0, earlier};
        const FrameKey key = FrameKey::at(2.0, nullptr);
        if (c.underway) ahead.in_flight = key;
        ahead.warm(key, c.step, 2.0);
        EXPECT_EQ(ahead.wanted.has_value(), c.wanted) << c.what;
        if (c.wanted) { EXPECT_EQ(ahead.wanted->key, c.underway ? earlier : key) << c.what; }
        EXPECT_EQ(ahead.plan.has_value(), c.plan) << c.what;
    }
}

TEST(AheadFrames, UnneededFramesAreDroppedExceptTheWarmedOne) {
    Ahead ahead{.settings = Settings{}};
    const FrameKey warmed = FrameKey::at(1.0, nullptr);
    const FrameKey asked = FrameKey::at(2.0, nullptr);
    const FrameKey stale = FrameKey::at(3.0, nullptr);
    ahead.warm(warmed, std::nullopt, 1.0);
    ahead.ask(asked, std::nullopt, 2.0);
    ahead.rendered(stale, frame_of(16));
    ahead.rendered(warmed, frame_of(16));
    ahead.rendered(asked, frame_of(16));
    ASSERT_EQ(ahead.ready.size(), 2u);
    EXPECT_EQ(ahead.ready[0].first, warmed);
    EXPECT_EQ(ahead.ready[1].first, asked);
    EXPECT_FALSE(ahead.wanted);
    EXPECT_EQ(ahead.frame_bytes, 16u);

    // Taking answers the frame once and ends its request.
    EXPECT_NE(ahead.take(asked), nullptr);
    EXPECT_TRUE(ahead.asked.empty());
    EXPECT_EQ(ahead.take(asked), nullptr);
    // The next request drops what nothing needs any more.
    ahead.ask(stale, std::nullopt, 3.0);
    EXPECT_TRUE(ahead.ready.empty());
}

TEST(AheadFrames, ANewFrameSizeResizesThePlan) {
    Ahead ahead{.settings = Settings{}};
    ahead.ask(FrameKey::at(1.0, nullptr), 0.04, 1.0);
    EXPECT_EQ(ahead.plan->depth, 1u);
    ahead.rendered(FrameKey::at(1.0, nullptr), frame_of(kUhd));
    EXPECT_EQ(ahead.plan->depth, 4u);
    // A warmed frame sets the warm depth.
    Ahead warm{.settings = settings_of({{"TAVIK_HTML_WARM_FRAMES", "3"}})};
    warm.warm(FrameKey::at(1.0, nullptr), 0.04, 1.0);
    warm.frame_bytes = kUhd;
    warm.rendered(FrameKey::at(1.0, nullptr), frame_of(kUhd));
    EXPECT_EQ(warm.plan->depth, 3u);
}

TEST(AheadFrames, AFailedRenderEndsItsRequestsAndThePlanPredictingIt) {
    Ahead ahead{.settings = Settings{}};
    ahead.frame_bytes = kHd;
    const FrameKey failing = FrameKey::at(1.0, nullptr);
    const FrameKey other = FrameKey::at(5.0, nullptr);
    ahead.asked = {Work{1.0, failing}, Work{5.0, other}, Work{1.0, failing}};
    ahead.plan = Plan{nullptr, 0.96, 0.04, 3};
    ahead.in_flight = failing;
    ahead.rendered(failing, nullptr);
    EXPECT_FALSE(ahead.in_flight);
    ASSERT_EQ(ahead.asked.size(), 1u);
    EXPECT_EQ(ahead.asked[0].key, other);
    EXPECT_FALSE(ahead.plan);
    // A failure of a frame the plan does not predict keeps the plan.
    ahead.plan = Plan{nullptr, 0.96, 0.04, 3};
    ahead.rendered(other, nullptr);
    EXPECT_TRUE(ahead.plan);
    EXPECT_TRUE(ahead.asked.empty());
}

TEST(AheadFrames, StartupReadyCountsTimesFromTheStart) {
    const StateText state = text("{\"x\":1}");
    Ahead ahead{.settings = Settings{}};
    EXPECT_FALSE(ahead.startup_ready(1.0, 0.04, 2, state));
    EXPECT_TRUE(ahead.startup_ready(1.0, 0.04, 0, state));
    ahead.ready.emplace_back(FrameKey::at(1.0, state), frame_of(4));
    EXPECT_TRUE(ahead.startup_ready(1.0, 0.04, 1, state));
    EXPECT_FALSE(ahead.startup_ready(1.0, 0.04, 2, state));
    EXPECT_FALSE(ahead.startup_ready(1.0, 0.04, 1, nullptr));
    ahead.ready.emplace_back(FrameKey::at(1.04, state), frame_of(4));
    EXPECT_TRUE(ahead.startup_ready(1.0, 0.04, 2, state));
    // Backwards from 0.02: 0.02 counts, −0.02 stops the counting.
    ahead.ready.emplace_back(FrameKey::at(0.02, state), frame_of(4));
    EXPECT_TRUE(ahead.startup_ready(0.02, -0.04, 3, state));
}

}  // namespace
}  // namespace tavik::html_page_ahead
