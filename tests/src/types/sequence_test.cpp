// Sequences against the reference table (the older caption keys counted as
// the same key, the version read but never written, the values of missing
// keys), then the duration, equality and copies, and generated sequences
// holding every kind of clip, markers, pins and caption documents.

#include <algorithm>

#include "src/types/clip/timeline_fixture.hpp"

namespace tavik::types {
namespace {

using clip::testing::Gen;
using clip::testing::id_of;

TEST(Sequence, MatchesReferenceTable) {
    using types::testing::outcomes_of;
    EXPECT_GT(types::testing::check_table("sequence_cases.jsonl",
                                          {{"Sequence", outcomes_of<Sequence>()}}),
              25u);
}

Sequence minimal() {
    return json::from_text<Sequence>(
               R"({"id":"3f2b8c1e-4d5a-4b6c-8d7e-9f0a1b2c3d4e","name":"Main","width":1920,)"
               R"("height":1080,"fps":25,"sample_rate":48000,"tracks":[]})")
        .value();
}

TEST(Sequence, MissingKeysTakeTheirValues) {
    const Sequence s = minimal();
    EXPECT_EQ(s.pixel_aspect_ratio, 1.0f);
    EXPECT_EQ(s.field_order, FieldOrder::Progressive);
    EXPECT_FALSE(s.audio_time_units);
    EXPECT_TRUE(s.markers.empty() && s.caption_documents.empty());
    EXPECT_FALSE(s.active_caption_document_id);
    EXPECT_EQ(s.color, SequenceColorSettings{});
    EXPECT_EQ(s.version, 0u);
    EXPECT_EQ(s.master_volume, 1.0);
}

TEST(Sequence, VersionIsHeldAndComparedButNeverWritten) {
    const Sequence s = minimal();
    Sequence older = s;
    older.version = 3;
    EXPECT_NE(older, s);
    EXPECT_EQ(json::to_text(older).value(), json::to_text(s).value());
    EXPECT_FALSE(json::to_value(older).value().contains("version"));
    EXPECT_EQ(json::to_pretty_text(older).value().find("version"), std::string::npos);
}

clip::ClipItem ending_at(Time out, clip::ClipKind kind = clip::ClipKind::ColorMatte) {
    Gen g(static_cast<unsigned>(out.num) * 31 + out.den);
    clip::ClipItem item = clip::testing::make_item(g, kind);
    item.set_timeline_in(Time{0, 1});
    item.set_timeline_out(out);
    return item;
}

TEST(Sequence, DurationIsTheFirstLatestClipEnd) {
    Sequence s = minimal();
    EXPECT_EQ(s.duration(), (Time{0, 1}));
    s.markers.push_back(Marker{utils::Uuid::v4(), 90.0, "late", "", std::nullopt, 5.0});
    EXPECT_EQ(s.duration(), (Time{0, 1})) << "markers play no part";

    Track video;
    video.track_type = TrackType::Video;
    video.clips = {ending_at({5, 1}, clip::ClipKind::Media)};
    Track audio;
    audio.track_type = TrackType::Audio;
    audio.clips = {ending_at({10, 3})};
    s.tracks = {video, audio};
    EXPECT_EQ(s.duration(), (Time{5, 1}));

    // Equal values keep the first as stored; ends at or before 0 never count.
    Track more;
    more.clips = {ending_at({10, 2}), ending_at({-4, 1}), ending_at({11, 2}, clip::ClipKind::Nested)};
    s.tracks = {video, more};
    EXPECT_EQ(s.duration(), (Time{11, 2}));
    more.clips.pop_back();
    s.tracks = {more, video};
    EXPECT_EQ(s.duration(), (Time{10, 2}));
    s.tracks = {Track{}};
    s.tracks[0].clips = {ending_at({-4, 1})};
    EXPECT_EQ(s.duration(), (Time{0, 1}));

    Track captions;
    captions.track_type = TrackType::Caption;
    captions.clips = {ending_at({7, 3}, clip::ClipKind::Caption)};
    s.tracks = {captions};
    EXPECT_EQ(s.duration(), (Time{7, 3}));
}

TEST(Sequence, TrackOrderCountsAndCopiesShareNothing) {
    Gen g(4105);
    const Sequence s = clip::testing::make_sequence(g, 3, 2);
    Sequence swapped = s;
    std::swap(swapped.tracks[0], swapped.tracks[1]);
    EXPECT_NE(swapped, s);
    Sequence copy = s;
    EXPECT_EQ(copy, s);
    copy.tracks[2].clips[1].set_timeline_out(Time{123456, 1});
    copy.markers.clear();
    EXPECT_NE(copy, s);
    EXPECT_NE(s.tracks[2].clips[1].timeline_out(), (Time{123456, 1}));
}

// Every kind of clip, markers, title pins and caption documents: the three
// forms read back equal, and the compact text is a fixed point.
TEST(Sequence, GeneratedSequencesRoundTripToTheSameBytes) {
    Gen g(4115);
    for (int i = 0; i < 30; ++i) {
        Sequence s = clip::testing::make_sequence(g, 1 + g.pick(4), g.pick(7));
        if (!s.tracks.empty()) {
            for (int k = 0; k < 6; ++k) {
                s.tracks[0].clips.push_back(clip::testing::make_item(g, static_cast<clip::ClipKind>(k)));
            }
        }
        clip::testing::expect_round_trip(s);
        const std::string compact = json::to_text(s).value();
        const Sequence back = json::from_text<Sequence>(compact).value();
        EXPECT_EQ(json::to_text(back).value(), compact);
        const std::vector<Sequence> list{s, back};
        clip::testing::expect_round_trip(list);
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace tavik::types
