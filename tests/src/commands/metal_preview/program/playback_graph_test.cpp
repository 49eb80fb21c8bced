#include "commands/metal_preview/program/playback_graph.hpp"

#include <gtest/gtest.h>

namespace tavik::commands::metal_preview::program {
namespace {

TEST(PlaybackPreviewSize, DividesRoundsToEvenAndKeepsAMinimum) {
    struct Case {
        std::uint32_t w, h, divisor;
        PlaybackOutputSize expected;
    };
    const std::vector<Case> cases = {
        {1920, 1080, 1, {1920, 1080}}, {1920, 1080, 2, {960, 540}},  {1920, 1080, 4, {480, 270}},
        {1921, 1081, 1, {1920, 1080}}, {1920, 1080, 3, {640, 360}},  {1000, 750, 4, {250 & ~1U, 186}},
        {0, 0, 1, {1, 1}},             {0, 0, 4, {2, 2}},            {3, 5, 8, {2, 2}},
        {1, 1, 0, {1, 1}},             {7, 1, 1, {6, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(playback_preview_size(c.w, c.h, c.divisor), c.expected) << c.w << "x" << c.h << "/" << c.divisor;
    }
}

TEST(EnsureProgramGraph, RetriesChangedInputsAtMostThreeTimes) {
    struct Case {
        int changes_before_success;
        std::optional<std::uint64_t> revision;
        int compiles;
    };
    for (const Case c : {Case{0, 5, 1}, Case{2, 5, 3}, Case{3, std::nullopt, 3}, Case{9, std::nullopt, 3}}) {
        int compiles = 0;
        auto answer = ensure_program_graph([&]() -> Result<GraphCompileOutcome> {
            return ++compiles <= c.changes_before_success ? GraphCompileOutcome{GraphInputsChanged{}}
                                                          : GraphCompileOutcome{std::uint64_t{5}};
        });
        EXPECT_EQ(compiles, c.compiles);
        if (c.revision) {
            ASSERT_TRUE(answer);
            EXPECT_EQ(*answer, *c.revision);
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().to_string(), "Playback error: MLT graph inputs kept changing during compile");
        }
    }
    int compiles = 0;
    auto failed = ensure_program_graph([&]() -> Result<GraphCompileOutcome> {
        ++compiles;
        return std::unexpected(TavikError(error_kind::PlaybackError{"boom"}));
    });
    EXPECT_EQ(compiles, 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "Playback error: boom");
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program
