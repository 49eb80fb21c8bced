// The scrub descriptor (snapped on the frame grid, unsnapped past the end),
// the paint trace's numbers and the samples a submitted scrub leaves.

#include "preview/monitors/program/mlt_path/scrub_record.hpp"

#include <gtest/gtest.h>

#include "mlt_engine/frame/pregrade.hpp"
#include "src/commands/metal_preview/program/scrub_core_fixture.hpp"

namespace tavik::commands::metal_preview::program::mlt_path {
namespace {

using namespace std::chrono_literals;

types::ProjectState project() {
    types::ProjectState p;
    // One second at 25 frames per second: frames 0 to 24.
    p.sequences.push_back(test::one_clip_sequence({.width = 64, .height = 36, .fps = 25}));
    return p;
}

const std::string kId = test::OneClip{}.sequence.to_string();

TEST(ScrubDescriptorFor, TimesSnapToTheirFrameAndStandPastTheEnd) {
    struct Case {
        double time;
        double frame_time;
        bool past_end;
        std::optional<std::uint32_t> index;
    };
    const Case cases[] = {
        {0.0, 0.0, false, 0},
        {0.05, 0.04, false, 1},
        // floor(0.96 × 25 + 0.000001) is 24 even where 0.96 × 25 falls short.
        {0.96, 0.96, false, 24},
        {1.0, 1.0, true, std::nullopt},
        {3.7, 3.7, true, std::nullopt},
    };
    for (const Case& c : cases) {
        auto described = scrub_descriptor_for(project(), kId, 9, true, false, c.time);
        ASSERT_TRUE(described) << described.error().to_string();
        EXPECT_NEAR(described->frame_time, c.frame_time, 1e-9) << c.time;
        EXPECT_EQ(described->past_end, c.past_end) << c.time;
        EXPECT_EQ(described->frame_index, c.index) << c.time;
        EXPECT_EQ(described->descriptor.edit_version, 9u);
        EXPECT_EQ(described->descriptor.sequence_id, test::OneClip{}.sequence);
    }
}

TEST(ScrubDescriptorFor, PregradeDescribesThePregradedCopy) {
    auto described = scrub_descriptor_for(project(), kId, 1, true, true, 0.2);
    ASSERT_TRUE(described);
    const utils::Uuid pregraded = mlt_frame::pregrade::pregrade_sequence_id(test::OneClip{}.sequence);
    EXPECT_EQ(described->sequence.id, pregraded);
    EXPECT_EQ(described->descriptor.sequence_id, pregraded);
    ASSERT_EQ(described->sequences.size(), 1u);
    EXPECT_EQ(described->sequences[0].id, pregraded);
}

TEST(ScrubDescriptorFor, BadIdsAndUnknownSequencesArePlaybackErrors) {
    auto bad = scrub_descriptor_for(project(), "frame-7", 0, true, false, 0);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().code(), "PlaybackError");
    EXPECT_EQ(bad.error().to_string(), "Playback error: invalid sequence_id: " + json::detail::uuid_parse_error("frame-7"));

    const std::string other = "00000000-0000-4000-8000-00000000abcd";
    auto missing = scrub_descriptor_for(project(), other, 0, true, false, 0);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "Playback error: sequence " + other + " not found");

    auto negative = scrub_descriptor_for(project(), kId, 0, true, false, -1.0);
    ASSERT_FALSE(negative);
    EXPECT_TRUE(negative.error().to_string().starts_with("Playback error: MLT scrub descriptor build failed: "))
        << negative.error().to_string();
}

TEST(MetalScrubTrace, SplitsTheTotalIntoLookupAndRender) {
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    EXPECT_EQ(metal_scrub_trace_line(start, start + 3ms, start + 10ms, 1.25),
              "[metal_scrub] t=1.25s lookup=3.0ms render=7.0ms total=10.0ms\n");
    EXPECT_EQ(metal_scrub_trace_line(start, start - 5ms, start + 4ms, 0),
              "[metal_scrub] t=0.00s lookup=0.0ms render=4.0ms total=4.0ms\n")
        << "a lookup stamped before the request counts as none";
}

TEST(RecordScrubSubmit, SamplesTheLabelAndTheTimestampDeltaOnlyWhenGiven) {
    auto& w = testing::ScrubCoreWindow::make({}, false);
    const auto start = std::chrono::steady_clock::now();
    record_scrub_submit_with_pts(*w.state, path_label::kAvfoundationExact, start, 0.004, true, 2.5);
    record_scrub_submit_with_pts(*w.state, path_label::kMltRender, start, std::nullopt, false, 3.0);
    const auto samples = w.state->session.perf_samples->drain();
    std::vector<std::string> names;
    for (const auto& s : samples) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"program.scrub_submit", "program.scrub_submit.avfoundation_exact",
                                               "program.scrub_pts_delta_ms.avfoundation_exact", "program.scrub_submit",
                                               "program.scrub_submit.mlt_render"}));
    EXPECT_DOUBLE_EQ(samples[2].ms, 4.0);
    const auto trace = w.state->session.scrub_trace->copy();
    ASSERT_TRUE(trace);
    EXPECT_EQ(trace->route, "mlt_render");
    EXPECT_EQ(trace->presented_count, 2u);
    EXPECT_DOUBLE_EQ(trace->time_secs, 3.0);
    EXPECT_FALSE(trace->source_pts_delta_secs);
}

TEST(FrameCacheKeyInput, SidesRoundDownToEvenAndTheKeyIsScopedToTheDomain) {
    const std::pair<std::uint32_t, std::uint32_t> sides[] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {1081, 1080}};
    for (const auto& [side, expected] : sides) EXPECT_EQ(scrub_output_side(side), expected) << side;

    auto& w = testing::ScrubCoreWindow::make({}, false);
    auto described = scrub_descriptor_for(project(), kId, 0, false, false, 0.5);
    ASSERT_TRUE(described);
    described->descriptor.canvas.width = 1921;
    const CacheStampPair stamp = read_cache_stamp(w.state->cache);
    const FrameCacheKeyInput input = frame_cache_key_input(*described, w.state->cache, stamp, true, false);
    EXPECT_EQ(input.width, 1920u);
    EXPECT_EQ(input.key_stamp, stamp.cache_epoch);
    EXPECT_TRUE(std::equal(input.key_namespace.begin(), input.key_namespace.end(),
                           w.state->cache.domain_id().bytes().begin()));
    EXPECT_TRUE(input.use_proxies);
    EXPECT_FALSE(input.preview_effects);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::mlt_path
