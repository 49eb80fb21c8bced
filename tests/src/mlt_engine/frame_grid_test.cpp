#include "mlt_engine/frame_grid.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/shell_command.hpp"
#include "types/caption/document.hpp"
#include "types/clip/item.hpp"
#include "types/clip/media.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"

namespace tavik::mlt_engine {
namespace {

namespace d = preview::descriptor;
using LocationErrorKind = MltFrameLocationError::Kind;

types::Sequence ending_at(double fps, types::Time end) {
    types::Sequence s;
    s.id = utils::Uuid::v4();
    s.fps = fps;
    types::Track track;
    types::clip::Clip clip;
    clip.timeline_in = {0, 1};
    clip.timeline_out = end;
    clip.speed = types::Static<double>{1.0};
    track.clips.emplace_back(clip);
    s.tracks.push_back(track);
    return s;
}

types::caption::CaptionDocument document_with_cue_until(types::Time end) {
    auto doc = types::caption::CaptionDocument::create("Captions");
    types::caption::CaptionCue cue;
    cue.id = utils::Uuid::v4();
    cue.start = {0, 1};
    cue.end = end;
    cue.text = "late";
    doc.files.at(0).layers.at(0).cues.push_back(cue);
    return doc;
}

// Frame counts for the broadcast rates, checked against python3's exact
// fractions: round half up of end × rate.
TEST(MltFrameGrid, FrameCountsMatchExactFractions) {
    struct Case {
        double fps;
        types::Time end;
    };
    const std::vector<Case> cases = {
        {25, {10, 1}},   {23.976, {10, 1}}, {29.97, {10, 1}},   {59.94, {10, 1}},  {23.976, {1001, 48000}},
        {29.97, {1, 59}}, {59.94, {7, 3}},   {23.976, {3600, 1}}, {29.97, {1001, 60000}}, {25, {1, 50}},
    };
    for (const auto& c : cases) {
        const auto grid = MltFrameGrid::from_sequence(ending_at(c.fps, c.end));
        ASSERT_TRUE(grid) << c.fps;
        const std::string script = "from fractions import Fraction as F\n"
                                   "rates={25:F(25),23.976:F(24000,1001),29.97:F(30000,1001),59.94:F(60000,1001)}\n"
                                   "x=F(" + std::to_string(c.end.num) + "," + std::to_string(c.end.den) + ")*rates[" +
                                   std::to_string(c.fps).substr(0, 6) + "]\n"
                                   "import math\nprint(math.floor(x+F(1,2)))";
        const auto expected = test::shell_output("python3 -c " + test::shell_quote(script));
        ASSERT_TRUE(expected) << script;
        EXPECT_EQ(std::to_string(grid->frame_count) + "\n", *expected) << c.fps << " " << c.end.num << "/" << c.end.den;
    }
    const auto ntsc = *MltFrameGrid::from_sequence(ending_at(23.976, {10, 1}));
    EXPECT_EQ(ntsc, (MltFrameGrid{24000, 1001, 240}));
    EXPECT_EQ(MltFrameGrid::from_sequence(ending_at(25, {10, 1}))->frame_count, 250u);
    EXPECT_EQ(MltFrameGrid::from_sequence(ending_at(25, {1, 50}))->frame_count, 1u);
}

TEST(MltFrameGrid, DurationErrors) {
    types::Sequence empty;
    empty.fps = 25;
    EXPECT_EQ(MltFrameGrid::from_sequence(empty).error().to_string(), "MLT sequence has no renderable frames");
    EXPECT_EQ(MltFrameGrid::from_sequence(ending_at(25, {1, 51})).error().kind, LocationErrorKind::NoFrames);
    const auto huge = MltFrameGrid::from_sequence(ending_at(120, {std::numeric_limits<std::int64_t>::max() / 2, 1}));
    EXPECT_EQ(huge.error().to_string(), "MLT sequence duration exceeds the frame index range");
    const auto bad_rate = sequence_duration_frames(ending_at(25, {1, 1}), 0, 1, true);
    EXPECT_EQ(bad_rate.error().to_string(), "invalid MLT frame rate 0/1");
}

TEST(MltFrameGrid, ActiveCaptionDocumentExtendsTheEnd) {
    auto s = ending_at(25, {4, 1});
    auto active = document_with_cue_until({6, 1});
    auto other = document_with_cue_until({8, 1});
    s.caption_documents = {active, other};
    EXPECT_EQ(sequence_duration_frames(s, 25, 1, false).value(), 100u);
    EXPECT_EQ(sequence_duration_frames(s, 25, 1, true).value(), 100u) << "no active document";
    s.active_caption_document_id = active.id;
    EXPECT_EQ(sequence_duration_frames(s, 25, 1, true).value(), 150u);
    EXPECT_EQ(MltFrameGrid::from_sequence(s)->frame_count, 150u);
}

TEST(LocateProgramTime, SnapsToTheFrameHoldingTheTime) {
    const auto s = ending_at(29.97, {10, 1});  // 300 frames of 1001/30000 s
    const auto at = [&](double t) { return locate_program_time(s, t); };
    EXPECT_EQ(at(1.001)->value(), (ProgramLocation{30, 1.001}));
    EXPECT_EQ(at(0.03336)->value().index, 0u);
    EXPECT_EQ(at(-0.0)->value(), (ProgramLocation{0, 0.0}));
    EXPECT_EQ(at(299 * 1001.0 / 30000)->value().index, 299u);
    EXPECT_FALSE(at(300 * 1001.0 / 30000).value()) << "the end is past the last frame";
    EXPECT_FALSE(at(1e300).value());
    EXPECT_EQ(at(-0.001).error().to_string(), "invalid MLT frame time -0.001");
    EXPECT_EQ(at(std::nan("")).error().to_string(), "invalid MLT frame time NaN");
    EXPECT_EQ(at(INFINITY).error().to_string(), "invalid MLT frame time inf");

    types::Sequence empty;
    empty.fps = 25;
    EXPECT_FALSE(locate_program_time(empty, 0.0).value()) << "no frames locates nothing";
}

TEST(BuildMltProgramDescriptor, OnTheGridAndBeyond) {
    const auto s = ending_at(29.97, {10, 1});
    std::vector<double> asked;
    const d::DescriptorBuilder builder = [&](const types::Sequence& seq, std::span<const types::Sequence> all,
                                             std::span<const types::MediaItem>, std::uint64_t version,
                                             std::uint32_t option, double seconds,
                                             bool effects) -> std::expected<d::FrameDescriptor, d::BuildError> {
        EXPECT_EQ(all.size(), 1u);
        EXPECT_EQ(all[0].id, seq.id);
        EXPECT_EQ(version, 9u);
        EXPECT_EQ(option, 0u);
        EXPECT_FALSE(effects);
        asked.push_back(seconds);
        d::FrameDescriptor f;
        f.sequence_id = seq.id;
        return f;
    };
    const auto on = build_mlt_program_descriptor(s, {}, 9, false, 1.0015, builder);
    ASSERT_TRUE(on);
    EXPECT_EQ(on->index, 30u);
    EXPECT_DOUBLE_EQ(on->seconds, 1.001);
    const auto beyond = build_mlt_program_descriptor(s, {}, 9, false, 10.01, builder);
    ASSERT_TRUE(beyond);
    EXPECT_FALSE(beyond->index);
    EXPECT_EQ(beyond->seconds, 10.01) << "the end of the last frame";
    EXPECT_EQ(asked, (std::vector<double>{1.001, 10.01}));

    const auto invalid = build_mlt_program_descriptor(s, {}, 9, false, -1.0, builder);
    EXPECT_EQ(invalid.error().to_string(), "invalid MLT frame time -1");
    const auto unsupported = build_mlt_program_descriptor(
        s, {}, 9, false, 0.0, [](auto&&...) -> std::expected<d::FrameDescriptor, d::BuildError> {
            return std::unexpected(d::BuildError{30000, 1001, 120000});
        });
    EXPECT_EQ(unsupported.error().to_string(),
              "unsupported frame rate 30000/1001 \xE2\x80\x94 must divide TICKS_PER_SECOND (120000)");
}

}  // namespace
}  // namespace tavik::mlt_engine
