// The frozen copy of the project a render job works on.

#include "types/export/snapshot.hpp"

#include <gtest/gtest.h>

namespace tavik::types::export_ {
namespace {

Sequence sequence_named(const char* name) {
    Sequence s;
    s.id = utils::Uuid::v4();
    s.name = name;
    s.fps = 25;
    return s;
}

TEST(SequenceSnapshot, CopiesEverySequenceAndMediaItem) {
    std::vector<Sequence> sequences{sequence_named("Main"), sequence_named("Nested")};
    std::vector<MediaItem> media(2);
    media[0].id = utils::Uuid::v4();
    media[0].file_path = "/m/a.mov";
    media[1].id = utils::Uuid::v4();

    auto snapshot = SequenceSnapshot::take(sequences, media, sequences[1].id, 1.5, std::nullopt);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->sequence.name, "Nested");
    EXPECT_EQ(snapshot->sequences, sequences);
    EXPECT_EQ(snapshot->media_items, media);
    EXPECT_EQ(snapshot->in_point_secs, 1.5);
    EXPECT_EQ(snapshot->out_point_secs, std::nullopt);

    // Later edits of the project leave the snapshot as it was.
    sequences[1].name = "Renamed";
    sequences.push_back(sequence_named("Third"));
    media[0].file_path = "/m/b.mov";
    EXPECT_EQ(snapshot->sequence.name, "Nested");
    EXPECT_EQ(snapshot->sequences.size(), 2u);
    EXPECT_EQ(snapshot->sequences[1].name, "Nested");
    EXPECT_EQ(snapshot->media_items[0].file_path, "/m/a.mov");
}

TEST(SequenceSnapshot, UnknownSequence) {
    const std::vector<Sequence> sequences{sequence_named("Main")};
    const auto snapshot = SequenceSnapshot::take(sequences, {}, utils::Uuid::v4(), {}, {});
    ASSERT_FALSE(snapshot);
    EXPECT_EQ(snapshot.error(), TavikError::internal("Sequence not found"));
}

}  // namespace
}  // namespace tavik::types::export_
