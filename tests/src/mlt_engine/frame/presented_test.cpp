// The records of what the Program monitor presented: which stored frames
// answer a scope's query, the order publications and read-backs keep, the
// scope pull window that keeps read-backs alive, and the view a Program
// scrub request writes. Time is given explicitly.

#include "mlt_engine/frame/presented.hpp"

#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::commands::mlt_frame::presented {
namespace {

const utils::Uuid kSequence = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000a1");

SharedBgraFrame frame_of(std::uint32_t width) {
    auto frame = std::make_shared<mlt::timeline::BgraFrame>();
    frame->width = width;
    frame->height = 1;
    return frame;
}

PresentedProgramFrame stored(double time_secs, std::uint8_t variant = 0, PresentedPixels pixels = {}) {
    if (std::holds_alternative<PresentedPicture>(pixels) && !std::get<PresentedPicture>(pixels).frame) {
        pixels = PresentedPicture{frame_of(8)};
    }
    return PresentedProgramFrame{std::move(pixels), kSequence, 7, 3, time_secs, variant};
}

PresentedProgramQuery query(double time_secs, double frame_duration = 1.0 / 24.0) {
    return PresentedProgramQuery{kSequence, 7, 3, time_secs, frame_duration, false, false};
}

std::uint32_t stored_width(const PresentedRecords& records) {
    auto hit = records.presented_program_frame(query(1.0));
    if (!hit) return 0;
    return std::get<PresentedPicture>(hit->pixels).frame->width;
}

TEST(PresentedProgramFrame, AQueryMatchesOnlyTheSameShowingWithinHalfAFrame) {
    struct Case {
        const char* what;
        PresentedProgramFrame frame;
        PresentedProgramQuery query;
        bool matches;
    };
    PresentedProgramQuery other_version = query(1.0);
    other_version.sequence_version = 8;
    PresentedProgramQuery other_surface = query(1.0);
    other_surface.surface_epoch = 4;
    PresentedProgramQuery other_sequence = query(1.0);
    other_sequence.sequence_id = utils::Uuid::v4();
    PresentedProgramQuery pregrade = query(1.0);
    pregrade.pre_grade = true;
    PresentedProgramQuery realtime = query(9.0);
    realtime.realtime = true;
    const Case cases[] = {
        {"same time", stored(1.0), query(1.0), true},
        {"24 fps, 0.0208343 s apart", stored(1.0), query(1.0208343), true},
        {"24 fps, 0.021 s apart", stored(1.0), query(1.021), false},
        {"24 fps, 0.0208343 s before", stored(1.0208343), query(1.0), true},
        {"another sequence version", stored(1.0), other_version, false},
        {"another surface", stored(1.0), other_surface, false},
        {"another sequence", stored(1.0), other_sequence, false},
        {"pregrade asked, ordinary picture", stored(1.0, 0), pregrade, false},
        {"pregrade asked, effects-off picture", stored(1.0, 1), pregrade, false},
        {"pregrade asked, pregrade picture", stored(1.0, kPregradeVariant), pregrade, true},
        {"pregrade asked, blank", stored(1.0, 0, PresentedBlank{4, 4}), pregrade, true},
        {"ordinary asked, pregrade picture", stored(1.0, kPregradeVariant), query(1.0), true},
        {"realtime, any time", stored(1.0), realtime, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(presented_frame_matches(c.frame, c.query), c.matches) << c.what;
    }
}

TEST(PresentedProgramFrame, APublishedFrameIsSharedUntilClearedOrReplaced) {
    PresentedRecords records;
    EXPECT_FALSE(records.presented_program_frame(query(1.0)));
    const SharedBgraFrame frame = frame_of(16);
    records.publish(stored(1.0, 0, PresentedPicture{frame}));
    auto hit = records.presented_program_frame(query(1.0));
    ASSERT_TRUE(hit);
    EXPECT_EQ(std::get<PresentedPicture>(hit->pixels).frame, frame) << "shared, never copied";

    records.publish(stored(1.0, 0, PresentedPicture{frame_of(32)}));
    EXPECT_EQ(stored_width(records), 32u);
    EXPECT_EQ(std::get<PresentedPicture>(hit->pixels).frame->width, 16u) << "a reader's copy outlives replacement";

    const std::uint64_t generation = records.generation();
    records.clear();
    EXPECT_FALSE(records.presented_program_frame(query(1.0)));
    EXPECT_EQ(records.generation(), generation) << "clearing is no publication";
}

TEST(PresentedProgramFrame, AReadBackOvertakenByAnyPublicationStoresNothing) {
    PresentedRecords records;
    records.stamp_scope_pull(5'000);
    auto readback = records.gpu_scope_readback({kSequence, 7, 3, 1.0, 0}, 5'010);
    ASSERT_TRUE(readback);
    records.publish(stored(1.0, 0, PresentedPicture{frame_of(32)}));
    readback->consume(frame_of(99));
    EXPECT_EQ(stored_width(records), 32u) << "the newer publication stays";

    auto later = records.gpu_scope_readback({kSequence, 7, 3, 1.0, 1}, 5'200);
    ASSERT_TRUE(later);
    later->consume(frame_of(48));
    auto hit = records.presented_program_frame(query(1.0));
    ASSERT_TRUE(hit);
    EXPECT_EQ(std::get<PresentedPicture>(hit->pixels).frame->width, 48u);
    EXPECT_EQ(hit->variant, 1) << "the identity given when the read-back was granted";
    // Used once: a second hand-over of the same grant changes nothing.
    later->consume(frame_of(77));
    EXPECT_EQ(stored_width(records), 48u);
}

TEST(PresentedProgramFrame, ReadBacksRunOnlyWhileScopesPullAndAtMostEvery100Ms) {
    PresentedRecords records;
    const PresentedIdentity identity{kSequence, 7, 3, 1.0, 0};
    EXPECT_FALSE(records.scope_pulled_within(1000, 10));
    EXPECT_FALSE(records.gpu_scope_readback(identity, 10)) << "no scope ever pulled";

    records.stamp_scope_pull(1'000);
    EXPECT_TRUE(records.scope_pulled_within(1000, 2'000));
    EXPECT_FALSE(records.scope_pulled_within(1000, 2'001));
    EXPECT_TRUE(records.gpu_scope_readback(identity, 1'500));
    EXPECT_FALSE(records.gpu_scope_readback(identity, 1'599)) << "a second present path within 100 ms";
    EXPECT_TRUE(records.gpu_scope_readback(identity, 1'600));
    EXPECT_FALSE(records.gpu_scope_readback(identity, 2'001 + 100)) << "the scopes stopped polling";

    records.stamp_scope_pull(0);
    EXPECT_TRUE(records.scope_pulled_within(0, 1)) << "a stamp is at least 1, so it never reads as never";
}

TEST(PresentedProgramFrame, OnlyOneOfManyConcurrentPresentPathsGetsTheReadBack) {
    PresentedRecords records;
    records.stamp_scope_pull(1'000);
    std::atomic<int> granted{0};
    std::vector<std::thread> paths;
    for (int i = 0; i < 8; ++i) {
        paths.emplace_back([&] {
            if (records.gpu_scope_readback({kSequence, 7, 3, 1.0, 0}, 1'050)) ++granted;
        });
    }
    for (auto& path : paths) path.join();
    EXPECT_EQ(granted.load(), 1);
}

TEST(ProgramView, AScrubRequestWritesTheViewItShows) {
    struct Case {
        std::optional<bool> pre_grade;
        std::optional<bool> effects;
        std::optional<float> split;
        ProgramView view;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, {std::nullopt, true, false}},
        {std::nullopt, true, 1.0F, {std::nullopt, false, false}},
        {std::nullopt, true, 0.0F, {std::nullopt, true, false}},
        {std::nullopt, true, 0.4F, {0.4F, true, false}},
        {std::nullopt, true, 1.5F, {std::nullopt, false, false}},
        {std::nullopt, false, 0.4F, {std::nullopt, false, false}},
        {std::nullopt, true, std::numeric_limits<float>::quiet_NaN(), {std::nullopt, true, false}},
        {true, true, 0.4F, {std::nullopt, false, true}},
        {false, std::nullopt, 0.4F, {0.4F, true, false}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(program_view_from_request(c.pre_grade, c.effects, c.split), c.view)
            << c.pre_grade.value_or(false) << " " << c.effects.value_or(true) << " " << c.split.value_or(-1);
    }
    PresentedRecords records;
    EXPECT_EQ(records.program_view(), (ProgramView{std::nullopt, true, false}));
    records.set_program_view({0.25F, true, false});
    EXPECT_EQ(records.program_view(), (ProgramView{0.25F, true, false}));
}

}  // namespace
}  // namespace tavik::commands::mlt_frame::presented
