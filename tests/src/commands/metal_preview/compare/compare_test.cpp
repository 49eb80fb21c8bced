// The compare view: the split's quantisation and the pair's key, the two
// descriptors, and whole compare scrubs over a real window, Program
// scheduler and monitor with scripted renders of the two halves.

#include "preview/monitors/compare/compare_scrub.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "preview/monitors/compare/descriptor.hpp"
#include "preview/monitors/compare/paint.hpp"
#include "preview/monitors/program/playback/worker/app_host.hpp"
#include "preview/monitors/program/playback/worker/host.hpp"
#include "commands/perf.hpp"
#include "src/commands/metal_preview/program/scrub_window_fixture.hpp"
#include "types/project.hpp"
#include "utils/siphash.hpp"

namespace tavik::commands::metal_preview::compare {
namespace {

using program::testing::grey_frame;
using program::testing::ScrubWindow;

std::string message(const TavikError& error) {
    const auto* playback = error.as<error_kind::PlaybackError>();
    return playback ? playback->message : error.to_string();
}

TEST(CompareDescriptor, SplitQuantisationAndKey) {
    struct Case {
        float split;
        int quantized;
    };
    for (const Case& c : {Case{0.25F, 2500}, Case{0.2501F, 2501}, Case{0.0F, 0}, Case{1.0F, 10000},
                          Case{-3.0F, 0}, Case{7.0F, 10000}, Case{std::nanf(""), 0}, Case{0.5F, 5000}}) {
        EXPECT_EQ(quantize_split(c.split), c.quantized) << c.split;
    }
    utils::SipHash13 manual;
    manual.write_le<std::uint64_t>(11);
    manual.write_le<std::uint64_t>(22);
    manual.write_le<std::uint16_t>(2500);
    EXPECT_EQ(compare_key(11, 22, 2500), manual.finish());
    EXPECT_NE(compare_key(11, 22, 2500), compare_key(11, 22, 2501));
    EXPECT_NE(compare_key(11, 22, 2500), compare_key(22, 11, 2500));
}

TEST(CompareDescriptor, BuildsBothSidesOrNamesWhichFailed) {
    ScrubWindow w;
    auto project = w.app_state->project.project.try_read();
    auto inside = compare_descriptor_for(*project, w.sequence_id(), 4, 0.5, 0.25F);
    ASSERT_TRUE(inside) << message(inside.error());
    EXPECT_FALSE(inside->past_end);
    EXPECT_EQ(inside->quantized_split, 2500);
    EXPECT_EQ(inside->right.edit_version, 4U);
    EXPECT_EQ(inside->compare_key,
              compare_key(inside->left.content_hash, inside->right.content_hash, inside->quantized_split));

    EXPECT_TRUE(compare_descriptor_for(*project, w.sequence_id(), 4, 1.0, 0.5F)->past_end);
    EXPECT_TRUE(compare_descriptor_for(*project, w.sequence_id(), 4, -0.0, 0.5F));

    auto negative = compare_descriptor_for(*project, w.sequence_id(), 4, -0.5, 0.5F);
    ASSERT_FALSE(negative);
    EXPECT_EQ(message(negative.error()).rfind("compare left descriptor build failed: ", 0), 0U);
    EXPECT_EQ(message(compare_descriptor_for(*project, "00000000-0000-4000-8000-0000000000ff", 4, 0.5, 0.5F).error()),
              "sequence 00000000-0000-4000-8000-0000000000ff not found");
    EXPECT_EQ(message(compare_descriptor_for(*project, "x", 4, 0.5, 0.5F).error()).rfind("invalid sequence_id: ", 0),
              0U);
}

// A compare window: scripted renders of the two halves.
struct CompareWindow : ScrubWindow {
    CompareWindow() {
        auto s = std::make_shared<CompareServices>();
        s->render_frames = [this](platform::AppHandle*, utils::Uuid, double, std::uint64_t revision,
                                  std::shared_ptr<std::atomic<bool>> cancel,
                                  bool try_only) -> runtime::Task<Result<std::optional<CompareFrames>>> {
            ++renders;
            last_try_only = try_only;
            if (during_render) during_render();
            if (render_error) co_return std::unexpected(TavikError{error_kind::PlaybackError{*render_error}});
            (void)cancel;
            CompareFrames frames{grey_frame(64, 36), grey_frame(right_width, 36), revision, 0, false};
            co_return std::optional<CompareFrames>(std::move(frames));
        };
        s->paint_black = [this](preview::MetalPreviewState& p, std::uint64_t generation, std::uint64_t key) {
            auto painted = preview::paint_if_latest(p.scheduler(), generation, key,
                                                    []() -> std::expected<bool, TavikError> { return true; });
            if (!painted) return Result<bool>(std::unexpected(painted.error()));
            ++blacks;
            return Result<bool>(painted->has_value());
        };
        app.managed().manage(s);
    }
    Result<bool> scrub(double time, float split = 0.5F, bool try_only = false) {
        return runtime::block_on(run_mlt_compare_scrub(&app, state, sequence_id(), time, split, try_only));
    }
    std::string route() {
        auto trace = app_state->session.scrub_trace->copy();
        return trace ? trace->route : std::string("none");
    }

    int renders = 0;
    int blacks = 0;
    std::optional<bool> last_try_only;
    std::uint32_t right_width = 64;
    std::optional<std::string> render_error;
    std::function<void()> during_render;
};

TEST(CompareScrub, PaintsBothHalvesAndRecordsTheRoute) {
    CompareWindow w;
    EXPECT_EQ(w.scrub(0.5), true);
    EXPECT_EQ(w.route(), "compare_mlt");
    const int shown = w.program_view()->frames_presented;
    EXPECT_GT(shown, 0);
    // The same request again renders and paints again: never a duplicate.
    EXPECT_EQ(w.scrub(0.5), true);
    EXPECT_EQ(w.renders, 2);
    EXPECT_GT(w.program_view()->frames_presented, shown);
}

TEST(CompareScrub, PastTheEndPaintsBlackWithoutRendering) {
    CompareWindow w;
    EXPECT_EQ(w.scrub(2.0), true);
    EXPECT_EQ(w.blacks, 1);
    EXPECT_EQ(w.renders, 0);
    EXPECT_EQ(w.route(), "compare_black");
}

// Whatever happened meanwhile, a request that may no longer show answers
// false without an error; only a failure of the current request is one.
TEST(CompareScrub, SupersededEditedOrToggledRequestsAnswerFalse) {
    struct Case {
        const char* name;
        std::optional<std::string> error;
        int change;  // 0 nothing, 1 newer request, 2 edit, 3 proxy toggle
        bool error_expected;
    };
    for (const Case& c : {Case{"newer request, render failed", "MLT compare request cancelled", 1, false},
                          Case{"newer request", std::nullopt, 1, false},
                          Case{"edit, render failed", "MLT compare graph became stale", 2, false},
                          Case{"render failed, nothing changed", "MLT frame worker failed: x", 0, true},
                          Case{"proxy toggled before the paint", std::nullopt, 3, false}}) {
        CompareWindow w;
        w.render_error = c.error;
        w.during_render = [&w, change = c.change] {
            if (change == 1) {
                preview::PaintRequest newer;
                newer.mode = preview::PreviewMode::scrub();
                (void)w.state->scheduler().submit(std::move(newer));
            } else if (change == 2) {
                w.app_state->bump_sequence_version();
            } else if (change == 3) {
                auto mode = w.app_state->playback.proxy_mode.try_lock();
                *mode = true;
            }
        };
        auto answer = w.scrub(0.5);
        if (c.error_expected) {
            ASSERT_FALSE(answer) << c.name;
            EXPECT_EQ(message(answer.error()), *c.error);
        } else {
            EXPECT_EQ(answer, false) << c.name;
        }
        EXPECT_EQ(w.route(), "none") << c.name;  // nothing recorded unless painted
    }
}

TEST(CompareScrub, DivergedHalvesAreAnError) {
    CompareWindow w;
    w.right_width = 32;
    auto answer = w.scrub(0.5);
    ASSERT_FALSE(answer);
    EXPECT_EQ(message(answer.error()), "MLT compare frame dimensions diverged");
}

// On the playback path a held project lock makes the frame come out
// unpainted at once instead of waiting.
TEST(CompareScrub, TryOnlyGivesUpOnABusyProjectLock) {
    CompareWindow w;
    auto writing = w.app_state->project.project.try_write();
    ASSERT_TRUE(writing);
    EXPECT_EQ(w.scrub(0.5, 0.5F, true), false);
    EXPECT_EQ(w.renders, 0);
}

// The playback loop's tick blocks on the compare scrub and never waits for
// a lock: a busy project lock is an unpainted frame, not an error.
TEST(CompareScrub, PlaybackLoopCallsWithTryOnly) {
    CompareWindow w;
    auto host = program::playback::worker::make_app_playback_host(w.app, *w.state);
    EXPECT_TRUE(host->run_compare_scrub(w.sequence_id(), 0.5, 0.5F));
    EXPECT_EQ(w.last_try_only, std::optional<bool>(true));
    EXPECT_EQ(w.route(), "compare_mlt");

    auto writing = w.app_state->project.project.try_write();
    ASSERT_TRUE(writing);
    EXPECT_TRUE(host->run_compare_scrub(w.sequence_id(), 0.6, 0.5F));
    EXPECT_EQ(w.renders, 1);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::compare
