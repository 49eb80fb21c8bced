// The track list of a sequence receipt and the picture steps between
// sampled frames.

#include "agent/tools/sequence_receipts.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "src/state/editor/edit_fixture.hpp"

namespace tavik::commands::agent_tools::sequence_receipts {
namespace {

using state::editor::clip_fixture::uid;

TEST(SequenceReceipts, TracksInTrackOrderWithTheirWrittenType) {
    types::Sequence s;
    types::Track v1;
    v1.id = utils::Uuid::v4();
    v1.name = "V1";
    v1.track_type = types::TrackType::Video;
    types::Track a1 = v1;
    a1.id = uid(2);
    a1.name = "A1";
    a1.track_type = types::TrackType::Audio;
    s.tracks = {v1, a1};
    const auto list = receipt_tracks(s);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].dump(), R"({"name":"V1","track_id":")" + v1.id.to_string() + R"(","type":"video"})");
    EXPECT_EQ(list[1]["type"], "audio");
    EXPECT_EQ(list[1]["track_id"], "00000000-0000-4000-8000-000000000002");
    for (const auto& entry : list) EXPECT_EQ(entry["track_id"].get<std::string>().size(), 36u);
    EXPECT_TRUE(receipt_tracks(types::Sequence{}).empty());
}

TEST(SequenceReceipts, PictureSteps) {
    const FrameSignature black(4, 0.0);
    const FrameSignature white(4, 255.0);
    const FrameSignature grey{0, 51, 102, 255};  // a mean change of 102 from black
    struct Case {
        const char* name;
        FrameSignature earlier;
        FrameSignature later;
        double step;
    };
    const Case cases[] = {
        {"identical", grey, grey, 0},
        {"black to white", black, white, 100},
        {"white to black", white, black, 100},
        {"part way", black, grey, 40},
        {"different lengths", black, FrameSignature(3, 0.0), 100},
        {"empty", {}, {}, 100},
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(picture_step(c.earlier, c.later), c.step) << c.name;

    const std::vector<FrameSignature> frames{black, black, white, white, grey};
    EXPECT_EQ(picture_steps(frames, 1), (std::vector<double>{100, 0, 100, 0, picture_step(white, grey)}));
    EXPECT_EQ(picture_steps(frames, 2), (std::vector<double>{100, 100, 100, 100, picture_step(white, grey)}));
    EXPECT_EQ(picture_steps(frames, 0), (std::vector<double>(5, 0.0))) << "every frame against itself";
    EXPECT_EQ(picture_steps(frames, 9), (std::vector<double>(5, 100.0)));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::sequence_receipts
