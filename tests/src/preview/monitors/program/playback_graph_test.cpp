#include "preview/monitors/program/playback_graph.hpp"

#include <gtest/gtest.h>

#include "src/commands/metal_preview/program/scrub_core_fixture.hpp"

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

TEST(EnsureProgramGraph, CompilesTheAudioOnlyProgramGraphAgainstTheProxyModeUntilEditsStop) {
    // Each compile may commit an edit while the session works.
    auto edits_left = std::make_shared<std::atomic<int>>(0);
    auto options = std::make_shared<std::vector<mlt_engine::compiler::MltCompileOptions>>();
    auto mutex = std::make_shared<std::mutex>();
    auto window = std::make_shared<std::shared_ptr<state::app::AppState>>();
    test::ScriptedWorkerScript script;
    script.compile = [window, edits_left, options, mutex](const mlt_engine::session::MltSessionCompileRequest& request)
        -> mlt_engine::session::SessionResult<mlt_engine::session::MltGraphStatus> {
        {
            std::lock_guard lock(*mutex);
            options->push_back(request.options);
        }
        if (edits_left->fetch_sub(1) > 0) (*window)->bump_sequence_version();
        return mlt_engine::session::MltGraphStatus{request.sequence.id, utils::Uuid::v4(), request.revision, request.revision,
                                       0, 0, request.options, false};
    };
    auto& w = testing::ScrubCoreWindow::make(script);
    *window = w.state;
    {
        auto mode = w.state->playback.proxy_mode.try_lock();
        *mode = true;
    }
    edits_left->store(2);
    auto stamp = ensure_program_graph(w.app, w.sequence_id(), false);
    ASSERT_TRUE(stamp) << stamp.error().to_string();
    EXPECT_EQ(*stamp, 2u) << "the graph of the revision the edits settled at";
    {
        std::lock_guard lock(*mutex);
        ASSERT_EQ(options->size(), 3u);
        EXPECT_TRUE(options->back().audio_only);
        EXPECT_TRUE(options->back().use_proxies);
        EXPECT_FALSE(options->back().effects);
    }

    edits_left->store(9);
    auto restless = ensure_program_graph(w.app, w.sequence_id(), true);
    ASSERT_FALSE(restless);
    EXPECT_EQ(restless.error().to_string(), "Playback error: MLT graph inputs kept changing during compile");
    edits_left->store(0);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program
