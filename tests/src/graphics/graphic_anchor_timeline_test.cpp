// The timeline side of graphic anchors: source time and back (speed,
// reverse, split pieces), the clip under a graphic, word times and the
// anchors that describe the playhead.

#include <cmath>

#include <gtest/gtest.h>

#include "graphics/graphic_anchor.hpp"
#include "src/graphics/graphic_anchor_test_support.hpp"
#include "types/sequence.hpp"

namespace tavik::graphic_anchor {
namespace {


using types::Time;
using types::clip::Clip;

Time at(double secs) { return Time::from_rational(std::llround(secs * 1000), 1000); }

Clip media_clip(int clip, int media, double in, double out, double src_in, double src_out) {
    Clip c;
    c.id = id(clip);
    c.media_ref = id(media);
    c.timeline_in = at(in);
    c.timeline_out = at(out);
    c.source_in = at(src_in);
    c.source_out = at(src_out);
    c.speed = types::Static<double>{1.0};
    return c;
}

TEST(GraphicAnchorTime, ReversedClipAtSpeedTwo) {
    Clip c = media_clip(1, 50, 5, 10, 10, 20);
    c.speed = types::Static<double>{2.0};
    c.reverse = true;
    types::Sequence sequence;
    sequence.tracks.push_back(video_track({c}));

    EXPECT_EQ(source_at(c, 6), 18.0);
    EXPECT_EQ(source_on_timeline(sequence, c.id, 18), 6.0);
    EXPECT_EQ(source_at(c, 4.999), std::nullopt);
    EXPECT_EQ(source_at(c, 10), std::nullopt);  // the end is outside

    // A keyframed speed and a static speed of 0 or below play at rate 1.
    Clip ramp = media_clip(2, 50, 0, 10, 3, 13);
    ramp.speed = types::Animated<double>{};
    EXPECT_EQ(source_at(ramp, 2), 5.0);
    ramp.speed = types::Static<double>{-2.0};
    EXPECT_EQ(source_at(ramp, 2), 5.0);
    ramp.speed = types::Static<double>{0.0};
    EXPECT_EQ(source_at(ramp, 2), 5.0);
}

TEST(GraphicAnchorTime, SplitPiecesFindTheMomentNearby) {
    // One clip of media 50 split at 10 s; the anchored piece (1) no longer
    // holds source 25 s, its neighbour (2) does; a far copy (3) also does.
    Clip left = media_clip(1, 50, 0, 10, 10, 20);
    Clip right = media_clip(2, 50, 10, 20, 20, 30);
    Clip far = media_clip(3, 50, 100, 110, 20, 30);
    types::Sequence sequence;
    sequence.tracks.push_back(video_track({left, far, right}));
    EXPECT_EQ(source_on_timeline(sequence, left.id, 25), 15.0);

    // Pieces moved to another track: the nearest piece on any track.
    types::Sequence moved;
    moved.tracks.push_back(video_track({left}));
    moved.tracks.push_back(video_track({far}));
    moved.tracks.push_back(video_track({right}));
    EXPECT_EQ(source_on_timeline(moved, left.id, 25), 15.0);

    // A disabled clip is not listed; an unknown id and a lost moment give nothing.
    Clip off = right;
    off.is_enabled = false;
    types::Sequence disabled;
    disabled.tracks.push_back(video_track({left, off}));
    EXPECT_EQ(source_on_timeline(disabled, left.id, 25), std::nullopt);
    EXPECT_EQ(source_on_timeline(sequence, id(9), 12), std::nullopt);
    EXPECT_EQ(source_on_timeline(sequence, left.id, 12), 2.0);
}

TEST(GraphicAnchorTime, ClipUnderTheGraphic) {
    Clip graphic = media_clip(1, 90, 0, 10, 0, 10);
    Clip own_media = media_clip(2, 90, 0, 10, 0, 10);
    Clip below = media_clip(3, 50, 0, 4, 0, 4);
    Clip hidden = media_clip(4, 51, 0, 10, 0, 10);
    Clip above = media_clip(5, 52, 0, 10, 0, 10);
    Clip off = media_clip(6, 53, 0, 10, 0, 10);
    off.is_enabled = false;

    types::Sequence sequence;
    sequence.tracks.push_back(video_track({below}));
    types::Track audio = video_track({media_clip(7, 54, 0, 10, 0, 10)});
    audio.track_type = types::TrackType::Audio;
    sequence.tracks.push_back(audio);
    types::Track invisible = video_track({hidden});
    invisible.is_visible = false;
    sequence.tracks.push_back(invisible);
    sequence.tracks.push_back(video_track({off, own_media}));
    sequence.tracks.push_back(video_track({graphic}));
    sequence.tracks.push_back(video_track({above}));

    const Clip* under = clip_under(sequence, graphic, 2);
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(under->id, below.id);
    // At 4 s the clip below has ended (its end does not count): the one above.
    under = clip_under(sequence, graphic, 4);
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(under->id, above.id);
    EXPECT_EQ(clip_under(sequence, media_clip(8, 90, 0, 1, 0, 1), 0.5), nullptr);  // graphic not on a track

    // Clip mode: the source moment rounded to the millisecond.
    Clip fast = media_clip(10, 60, 0, 10, 10, 30);
    fast.speed = types::Static<double>{2.0};
    types::Sequence two;
    two.tracks.push_back(video_track({fast}));
    two.tracks.push_back(video_track({graphic}));
    auto anchor = anchor_at(two, graphic, false, 0.25);
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->format(), "clip:" + fast.id.to_string() + "@10.500");
    anchor = anchor_at(two, graphic, false, 0.12345);
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->source_secs, 10.247);
    EXPECT_NEAR(anchor->timeline_secs(two).value_or(-1), 0.1235, 1e-12);
    EXPECT_EQ(anchor_at(two, graphic, false, 10), std::nullopt);
}

types::caption::CaptionCue cue(int n, double start, double end, std::string text) {
    types::caption::CaptionCue c;
    c.id = id(n);
    c.start = at(start);
    c.end = at(end);
    c.text = std::move(text);
    return c;
}

types::Sequence with_cues(std::vector<types::caption::CaptionCue> cues) {
    types::caption::CaptionLayer layer;
    layer.cues = std::move(cues);
    types::caption::CaptionFile file;
    file.layers.push_back(std::move(layer));
    types::caption::CaptionDocument document;
    document.files.push_back(std::move(file));
    types::Sequence sequence;
    sequence.caption_documents.push_back(std::move(document));
    return sequence;
}

TEST(GraphicAnchorWords, TimesFollowByteOffsets) {
    const auto tagged = cue(1, 3, 4.5, "{\\b1}Hello{\\b0} big\\Nworld");
    EXPECT_EQ(word_times(tagged), (std::vector<double>{3, 3 + 1.5 * 6 / 15, 3 + 1.5 * 10 / 15}));
    // Bytes, not characters: "é" counts two.
    EXPECT_EQ(word_times(cue(2, 0, 4, "é b")), (std::vector<double>{0, 3}));
    EXPECT_EQ(word_times(cue(3, 0, 3, "  a")), (std::vector<double>{2}));
    EXPECT_EQ(word_times(cue(4, 5, 4, "a b")), (std::vector<double>{5, 5}));  // no negative duration
    EXPECT_TRUE(word_times(cue(5, 0, 1, "{only tags}")).empty());
    EXPECT_EQ(word_times(cue(6, 0, 5, "a}b{c}d\\nx")), (std::vector<double>{0, 4}));  // "abd x"

    types::Sequence sequence = with_cues({cue(1, 3, 4.5, "{\\b1}Hello{\\b0} big\\Nworld"), cue(3, 10, 12.5, "  a")});
    const auto word = [&](double t) {
        auto a = anchor_at(sequence, Clip{}, true, t);
        return a ? std::optional(a->format()) : std::nullopt;
    };
    const std::string first = id(1).to_string();
    EXPECT_EQ(word(3.0), "word:" + first + "#0");
    EXPECT_EQ(word(3.59), "word:" + first + "#0");          // between two words: the earlier
    EXPECT_EQ(word(3.6 - 1e-10), "word:" + first + "#1");   // at a word's time, within 1e-9
    EXPECT_EQ(word(4.4), "word:" + first + "#2");
    EXPECT_EQ(word(5), std::nullopt);                        // between cues
    EXPECT_EQ(word(10.5), std::nullopt);                     // before the first word
    EXPECT_EQ(word(12.2), "word:" + id(3).to_string() + "#0");

    EXPECT_EQ((Anchor{Anchor::Kind::Word, id(1), 0, 2}.timeline_secs(sequence)), 4.0);
    EXPECT_EQ((Anchor{Anchor::Kind::Word, id(1), 0, 3}.timeline_secs(sequence)), std::nullopt);
    EXPECT_EQ((Anchor{Anchor::Kind::Word, id(7), 0, 0}.timeline_secs(sequence)), std::nullopt);
}

}  // namespace
}  // namespace tavik::graphic_anchor
