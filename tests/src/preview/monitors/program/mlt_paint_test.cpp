// Program frame paints: only the current request paints (validation under
// the proxy-mode lock, then the scheduler's latest check), the last painted
// id only grows, a reuse key is dropped once a presentation is given, the
// draft follower's epoch test, and black for the latest request only.

#include <gtest/gtest.h>

#include "preview/monitors/program/mlt_paint.hpp"
#include "src/commands/metal_preview/program/paint_fixture.hpp"

namespace tavik::commands::metal_preview::program::mlt_paint {
namespace {

using testing::kBlue;
using testing::kRed;
using testing::PaintFixture;
using testing::solid_frame;

struct Paint : PaintFixture {
    Result<bool> paint(const preview::SubmitOutcome& ticket, const mlt::timeline::BgraFrame& frame,
                       bool motion = false, bool proxy_mode = false, std::optional<std::uint64_t> revision = {},
                       std::optional<SourcePresentation> presentation = {}, bool reuse = false) {
        MltPaintRequest request{.presentation_time = std::nullopt,
                                .source_presentation = std::move(presentation),
                                .app_state = *app_state,
                                .preview = *state,
                                .cancel = ticket.cancel,
                                .frame = frame,
                                .request_id = ticket.generation,
                                .sequence_revision = revision.value_or(this->revision()),
                                .cache_epoch = epoch(),
                                .paint_token = 40 + ticket.generation,
                                .use_proxies = false,
                                .proxy_mode = proxy_mode,
                                .motion = motion,
                                .reuse_texture = reuse};
        return runtime::block_on(paint_if_current(std::move(request)));
    }
    std::size_t kept_textures() {
        std::size_t n = 0;
        state->with_inner([&](preview::MetalPreviewInner& inner) { n = inner.program_textures.entry_count(); });
        return n;
    }
};

TEST(MltPaint, OnlyACurrentRequestWithUnchangedStampsPaints) {
    // Each case breaks one thing the validation reads; none is an error.
    struct Case {
        const char* name;
        bool cancel;
        bool proxy_mismatch;
        bool stale_revision;
        bool superseded;
        bool painted;
    };
    const Case cases[] = {
        {"current", false, false, false, false, true},
        {"cancelled", true, false, false, false, false},
        {"proxy mode moved", false, true, false, false, false},
        {"revision moved", false, false, true, false, false},
        {"newer request", false, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Paint f;
        const int before = f.program_frames();
        auto ticket = f.submit();
        if (c.superseded) (void)f.submit();
        if (c.cancel) ticket.cancel->store(true);
        const auto frame = solid_frame(8, 4, kRed);
        const std::uint64_t revision = f.revision();
        if (c.stale_revision) (void)f.app_state->bump_sequence_version();
        auto painted = f.paint(ticket, *frame, false, c.proxy_mismatch, revision);
        ASSERT_TRUE(painted) << painted.error().to_string();
        EXPECT_EQ(*painted, c.painted);
        EXPECT_EQ(f.program_frames() - before, c.painted ? 1 : 0);
        if (c.painted) {
            EXPECT_EQ(f.program_pixel(2, 2), kRed);
        }
    }
}

TEST(MltPaint, TheLastPaintedIdOnlyGrows) {
    Paint f;
    auto five = f.submit();
    (void)f.submit();
    auto seven = f.submit();
    ASSERT_EQ(seven.generation, five.generation + 2);
    const auto frame = solid_frame(8, 4, kBlue);
    // Motion paints may land out of order; the older one is then refused.
    EXPECT_EQ(f.paint(seven, *frame, true), true);
    EXPECT_EQ(f.paint(five, *frame, true), false);
    EXPECT_EQ(f.state->scheduler().painted_generation.load(), seven.generation);
}

TEST(MltPaint, APresentationDropsTheReuseKey) {
    Paint f;
    auto ticket = f.submit();
    const auto red = solid_frame(8, 4, kRed);
    ASSERT_EQ(f.paint(ticket, *red, false, false, {}, std::nullopt, true), true);
    EXPECT_EQ(f.kept_textures(), 1u);

    // Same request key, other pixels: the kept texture is shown again…
    const auto blue = solid_frame(8, 4, kBlue);
    ASSERT_EQ(f.paint(ticket, *blue, false, false, {}, std::nullopt, true), true);
    EXPECT_EQ(f.program_pixel(2, 2), kRed);

    // …but with a presentation the pixels are uploaded again.
    SourcePresentation presentation;
    presentation.target_width = 8;
    presentation.target_height = 4;
    ASSERT_EQ(f.paint(ticket, *blue, false, false, {}, presentation, true), true);
    EXPECT_EQ(f.program_pixel(2, 2), kBlue);
    EXPECT_EQ(f.kept_textures(), 1u);
}

TEST(MltPaint, PaddedRowsArePackedBeforeTheUpload) {
    Paint f;
    auto frame = solid_frame(8, 4, kRed);
    // 40-byte rows: 32 of pixels and 8 of padding the monitor must never show.
    std::vector<std::uint8_t> padded;
    for (int y = 0; y < 4; ++y) {
        const auto row = preview::testing::solid_bgra(8, 1, kRed);
        padded.insert(padded.end(), row.begin(), row.end());
        padded.insert(padded.end(), 8, 0x7f);
    }
    frame->bytes.buffer() = padded;
    frame->stride = 40;
    auto ticket = f.submit();
    ASSERT_EQ(f.paint(ticket, *frame), true);
    EXPECT_EQ(f.program_pixel(7, 3), kRed);
    EXPECT_EQ(f.program_pixel(0, 1), kRed);
}

TEST(MltPaint, AFollowFrameOfARenewedPlaybackEpochIsNotPainted) {
    Paint f;
    auto ticket = f.submit();
    const auto bytes = preview::testing::solid_bgra(8, 4, kBlue);
    const preview::BgraFrameRef frame{bytes, 8, 4};
    FollowPaintRequest follow{ticket.generation, 3, f.state->scheduler().mode_epoch.load(), f.revision(), f.epoch()};

    const std::uint64_t renewed = f.state->scheduler().renew_playback_epoch();
    EXPECT_EQ(paint_follow_frame(*f.app_state, *f.state, follow, frame, std::nullopt, std::nullopt), false);

    follow.playback_epoch = renewed;
    follow.cache_epoch = f.epoch() + 1;
    EXPECT_EQ(paint_follow_frame(*f.app_state, *f.state, follow, frame, std::nullopt, std::nullopt), false);

    follow.cache_epoch = f.epoch();
    const int before = f.program_frames();
    EXPECT_EQ(paint_follow_frame(*f.app_state, *f.state, follow, frame, std::nullopt, std::nullopt), true);
    EXPECT_EQ(f.program_frames(), before + 1);
    EXPECT_EQ(f.state->scheduler().painted_generation.load(), ticket.generation);
}

TEST(MltPaint, BlackPaintsOnlyForTheLatestRequest) {
    Paint f;
    auto older = f.submit();
    auto latest = f.submit();
    const auto red = solid_frame(8, 4, kRed);
    ASSERT_EQ(f.paint(latest, *red), true);
    EXPECT_EQ(paint_black_if_latest(*f.state, older.generation, 1), false);
    EXPECT_EQ(f.program_pixel(1, 1), kRed);
    EXPECT_EQ(paint_black_if_latest(*f.state, latest.generation, 1), true);
    const testing::Px black{0, 0, 0, 255};
    EXPECT_EQ(f.program_pixel(1, 1), black);
}

TEST(MltPaint, BeforeTheMonitorExistsNothingIsPaintedAndNothingFails) {
    preview::testing::PreviewFixture bare;
    const auto frame = solid_frame(8, 4, kRed);
    auto painted = paint_frame(*bare.state, *frame, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(painted);
    EXPECT_FALSE(*painted);
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program::mlt_paint
