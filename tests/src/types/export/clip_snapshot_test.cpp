// Isolating one timeline clip for a render of its own: small sequences built
// in code, one row per refusal and per accepted isolation. The trims through
// a speed were checked with Python's fractions:
//   round(Fraction(1,3) * 2 * 300300) / 300300          == 2/3
//   round(Fraction(1,24) * Fraction(11,10) * 300300)    == 13764  -> 1147/25025

#include "types/export/clip_snapshot.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "src/types/export/export_test_values.hpp"
#include "types/clip/item.hpp"

namespace tavik::types::export_ {
namespace {

using clip::Clip;
using clip::ClipItem;

const utils::Uuid kVideoMedia = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000a1");
const utils::Uuid kAudioMedia = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000a2");
const utils::Uuid kChosen = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000c1");
const utils::Uuid kLinked = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000c2");
const utils::Uuid kBelow = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000c3");
const utils::Uuid kText = *utils::Uuid::parse("00000000-0000-4000-8000-0000000000c4");

Clip media_clip(utils::Uuid id, utils::Uuid media, Time in, Time out, Time source_in, Time source_out) {
    Clip c;
    c.id = id;
    c.media_ref = media;
    c.timeline_in = in;
    c.timeline_out = out;
    c.source_in = source_in;
    c.source_out = source_out;
    c.speed = Static<double>{1.0};
    c.opacity = Static<double>{1.0};
    c.audio_volume = Static<double>{1.0};
    return c;
}

Track track_of(TrackType type, std::vector<ClipItem> clips) {
    Track t;
    t.id = utils::Uuid::v4();
    t.track_type = type;
    t.clips = std::move(clips);
    return t;
}

MediaItem item(utils::Uuid id, double fps, std::uint32_t width, std::uint32_t height) {
    MediaItem m;
    m.id = id;
    m.file_path = "/media/source.mov";
    m.file_name = "source.mov";
    m.media_info.duration = 10.0;
    m.media_info.fps = fps;
    m.media_info.width = width;
    m.media_info.height = height;
    return m;
}

// Track 0: a video clip below, 0..10 s. Track 1: the chosen clip, 2..6 s
// from source 1..5 s. Track 2: its linked audio, 0..7 s from source 0..7 s.
SequenceSnapshot scene() {
    SequenceSnapshot s;
    s.sequence.id = utils::Uuid::v4();
    s.sequence.fps = 24;
    Clip chosen = media_clip(kChosen, kVideoMedia, T(2), T(6), T(1), T(5));
    chosen.is_linked = true;
    chosen.linked_clip_id = kLinked;
    Clip linked = media_clip(kLinked, kAudioMedia, T(0), T(7), T(0), T(7));
    linked.is_linked = true;
    linked.linked_clip_id = kChosen;
    s.sequence.tracks.push_back(track_of(
        TrackType::Video, {media_clip(kBelow, kVideoMedia, T(0), T(10), T(0), T(10))}));
    s.sequence.tracks.push_back(track_of(TrackType::Video, {chosen}));
    s.sequence.tracks.push_back(track_of(TrackType::Audio, {linked}));
    s.sequence.markers.resize(1);
    s.sequence.caption_documents.push_back(caption::CaptionDocument::create("Captions"));
    s.sequence.active_caption_document_id = s.sequence.caption_documents[0].id;
    s.sequences = {s.sequence};
    s.media_items = {item(kVideoMedia, 24, 1920, 1080), item(kAudioMedia, 0, 0, 0)};
    s.in_point_secs = 1;
    s.out_point_secs = 2;
    return s;
}

Clip& clip_in(SequenceSnapshot& s, std::size_t track, std::size_t index = 0) {
    return *s.sequence.tracks[track].clips[index].get_if<Clip>();
}
Clip& chosen(SequenceSnapshot& s) { return clip_in(s, 1); }
Clip& linked(SequenceSnapshot& s) { return clip_in(s, 2); }
// After isolation the emptied lowest track is gone.
Clip& linked_after(SequenceSnapshot& s) { return clip_in(s, 1); }

AnimatableValue<double> animated(std::vector<std::pair<Time, double>> points) {
    Animated<double> a;
    for (const auto& [t, v] : points) a.keyframes.push_back(Keyframe<double>{t, v, {}});
    return a;
}

clip::AdjustmentLayerClip adjustment(Time in, Time out) {
    clip::AdjustmentLayerClip a;
    a.id = utils::Uuid::v4();
    a.timeline_in = in;
    a.timeline_out = out;
    a.opacity = Static<double>{1.0};
    return a;
}

struct Refusal {
    const char* name;
    std::function<void(SequenceSnapshot&)> patch;
    std::string_view message;
    utils::Uuid target = kChosen;
};

TEST(IsolateTimelineClip, Refusals) {
    const std::vector<Refusal> cases{
        {"unknown id", [](SequenceSnapshot&) {}, "Selected timeline video no longer exists",
         utils::Uuid::v4()},
        {"a text clip's id",
         [](SequenceSnapshot& s) {
             clip::TextClip text;
             text.id = kText;
             text.timeline_in = T(0);
             text.timeline_out = T(1);
             s.sequence.tracks[1].clips.push_back(text);
         },
         "Selected timeline video no longer exists", kText},
        {"a media clip on an audio track", [](SequenceSnapshot&) {},
         "Select an enabled clip on a visible video track", kLinked},
        {"hidden track", [](SequenceSnapshot& s) { s.sequence.tracks[1].is_visible = false; },
         "Select an enabled clip on a visible video track"},
        {"disabled clip", [](SequenceSnapshot& s) { chosen(s).is_enabled = false; },
         "Select an enabled clip on a visible video track"},
        {"empty timeline range", [](SequenceSnapshot& s) { chosen(s).timeline_out = T(2); },
         "Clip has invalid timeline or source bounds"},
        {"negative source", [](SequenceSnapshot& s) { chosen(s).source_in = T(-1, 2); },
         "Clip has invalid timeline or source bounds"},
        {"zero denominator override", [](SequenceSnapshot& s) { chosen(s).audio_source_out = Time{1, 0}; },
         "Clip has invalid timeline or source bounds"},
        {"missing media", [](SequenceSnapshot& s) { s.media_items.erase(s.media_items.begin()); },
         "Clip source is missing from the project"},
        {"offline media", [](SequenceSnapshot& s) { s.media_items[0].is_offline = true; },
         "Clip source is offline"},
        {"media without a path", [](SequenceSnapshot& s) { s.media_items[0].file_path.clear(); },
         "Clip source is offline"},
        {"audio-only media", [](SequenceSnapshot& s) { chosen(s).media_ref = kAudioMedia; },
         "Selected clip must contain video"},
        {"source past the media",
         [](SequenceSnapshot& s) { chosen(s).source_in = T(6), chosen(s).source_out = T(10002, 1000); },
         "Clip source bounds exceed the available media"},
        {"audio override past the media",
         [](SequenceSnapshot& s) { chosen(s).audio_source_out = T(10002, 1000); },
         "Clip source bounds exceed the available media"},
        {"media of unknown length",
         [](SequenceSnapshot& s) { s.media_items[0].media_info.duration = std::numeric_limits<double>::infinity(); },
         "Clip source bounds exceed the available media"},
        {"transition", [](SequenceSnapshot& s) { chosen(s).transition_in = Transition{}; },
         "Clips with transitions or audio crossfades cannot yet be isolated exactly"},
        {"audio crossfade", [](SequenceSnapshot& s) { chosen(s).audio_crossfade_out = AudioCrossfade{}; },
         "Clips with transitions or audio crossfades cannot yet be isolated exactly"},
        {"blend over a lower clip", [](SequenceSnapshot& s) { chosen(s).blend_mode = clip::BlendMode::Multiply; },
         "This clip's blend mode depends on a lower video layer"},
        {"blend over a lower text clip",
         [](SequenceSnapshot& s) {
             chosen(s).blend_mode = clip::BlendMode::Screen;
             clip_in(s, 0).is_enabled = false;
             clip::TextClip text;
             text.timeline_in = T(5);
             text.timeline_out = T(7);
             s.sequence.tracks[0].clips.push_back(text);
         },
         "This clip's blend mode depends on a lower video layer"},
        {"adjustment above with an effect",
         [](SequenceSnapshot& s) {
             auto a = adjustment(T(5), T(8));
             a.effects.push_back(*VideoEffect::new_default("GaussianBlur"));
             s.sequence.tracks.push_back(track_of(TrackType::Video, {a}));
         },
         "An overlapping adjustment layer affects this clip; isolated rendering is not yet supported"},
        {"adjustment on the same track with a grade",
         [](SequenceSnapshot& s) {
             auto a = adjustment(T(6), T(8));
             a.color_ops.brightness = Static<double>{0.2};
             a.opacity = animated({{T(0), 0.0}});
             chosen(s).timeline_out = T(13, 2);
             s.sequence.tracks[1].clips.push_back(a);
         },
         "An overlapping adjustment layer affects this clip; isolated rendering is not yet supported"},
        {"link without an id", [](SequenceSnapshot& s) { chosen(s).linked_clip_id.reset(); },
         "Selected clip has a missing audio link"},
        {"linked audio gone", [](SequenceSnapshot& s) { s.sequence.tracks[2].clips.clear(); },
         "Linked audio no longer exists on an audio track"},
        {"linked clip on a video track",
         [](SequenceSnapshot& s) { s.sequence.tracks[2].track_type = TrackType::Video; },
         "Linked audio no longer exists on an audio track"},
        {"link not returned", [](SequenceSnapshot& s) { linked(s).linked_clip_id = kBelow; },
         "Selected clip's audio link is inconsistent"},
        {"link not set back", [](SequenceSnapshot& s) { linked(s).is_linked = false; },
         "Selected clip's audio link is inconsistent"},
        {"linked audio offline", [](SequenceSnapshot& s) { s.media_items[1].is_offline = true; },
         "Clip source is offline"},
        {"disabled linked audio is still validated",
         [](SequenceSnapshot& s) { linked(s).is_enabled = false, linked(s).transition_out = Transition{}; },
         "Clips with transitions or audio crossfades cannot yet be isolated exactly"},
        {"animated pan under automation",
         [](SequenceSnapshot& s) {
             s.sequence.tracks[2].automation_mode = AutomationMode::Read;
             s.sequence.tracks[2].pan = animated({{T(0), -1.0}, {T(4), 1.0}});
         },
         "Animated track pan cannot yet be rendered exactly"},
        {"track volume under a retimed clip",
         [](SequenceSnapshot& s) {
             s.sequence.tracks[2].automation_mode = AutomationMode::Touch;
             s.sequence.tracks[2].volume = animated({{T(0), 1.0}});
             linked(s).speed = Static<double>{2.0};
         },
         "Track volume automation combined with time remapping or clip gain animation cannot yet be "
         "rendered exactly"},
        {"track volume under clip gain animation",
         [](SequenceSnapshot& s) {
             s.sequence.tracks[1].automation_mode = AutomationMode::Latch;
             s.sequence.tracks[1].volume = animated({{T(0), 1.0}});
             chosen(s).audio_volume = animated({{T(0), 1.0}});
         },
         "Track volume automation combined with time remapping or clip gain animation cannot yet be "
         "rendered exactly"},
        {"overrides give an empty range",
         [](SequenceSnapshot& s) { linked(s).audio_source_in = T(3), linked(s).audio_source_out = T(3); },
         "Linked audio has invalid source overrides"},
        {"speed ramp", [](SequenceSnapshot& s) { linked(s).speed = animated({{T(0), 1.0}, {T(1), 2.0}}); },
         "Cropping linked audio with a speed ramp is not yet supported"},
        {"reversed", [](SequenceSnapshot& s) { linked(s).reverse = true; },
         "Cropping reversed, time-scaled animated, or processed linked audio cannot yet preserve its "
         "exact sound"},
        {"zero speed", [](SequenceSnapshot& s) { linked(s).speed = Static<double>{0.0}; },
         "Cropping reversed, time-scaled animated, or processed linked audio cannot yet preserve its "
         "exact sound"},
        {"effect on the audio",
         [](SequenceSnapshot& s) { linked(s).audio_effects.push_back(*AudioEffect::new_default("Compressor")); },
         "Cropping reversed, time-scaled animated, or processed linked audio cannot yet preserve its "
         "exact sound"},
        {"retimed gain animation",
         [](SequenceSnapshot& s) {
             linked(s).speed = Static<double>{1.5};
             linked(s).audio_volume = animated({{T(0), 1.0}});
         },
         "Cropping reversed, time-scaled animated, or processed linked audio cannot yet preserve its "
         "exact sound"},
        {"trim beyond a time's range",
         [](SequenceSnapshot& s) { linked(s).speed = Static<double>{1e300}; },
         "Cropping reversed, time-scaled animated, or processed linked audio cannot yet preserve its "
         "exact sound"},
        {"nothing left after the crop",
         [](SequenceSnapshot& s) { linked(s).source_out = T(3); },
         "Linked audio crop has no source duration"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceSnapshot s = scene();
        c.patch(s);
        const auto r = isolate_timeline_clip(std::move(s), c.target);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), TavikError::edit_rejected(std::string(c.message)));
    }
}

struct Kept {
    TrackType type;
    Time timeline_in, timeline_out, source_in, source_out;
};

struct Accepted {
    const char* name;
    std::function<void(SequenceSnapshot&)> patch;
    std::vector<Kept> tracks;
    std::function<void(SequenceSnapshot&)> check = [](SequenceSnapshot&) {};
};

TEST(IsolateTimelineClip, Isolations) {
    const Kept video{TrackType::Video, T(0), T(4), T(1), T(5)};
    const std::vector<Accepted> cases{
        {"audio cut at both ends", [](SequenceSnapshot&) {},
         {video, {TrackType::Audio, T(0), T(4), T(2), T(6)}}},
        {"no link", [](SequenceSnapshot& s) { chosen(s).is_linked = false; }, {video}},
        {"disabled linked audio is dropped", [](SequenceSnapshot& s) { linked(s).is_enabled = false; },
         {video}},
        {"linked audio elsewhere is dropped",
         [](SequenceSnapshot& s) { linked(s).timeline_in = T(6), linked(s).timeline_out = T(7); },
         {video}},
        {"audio-only linked media is fine",
         [](SequenceSnapshot& s) { linked(s).timeline_in = T(2), linked(s).timeline_out = T(6); },
         {video, {TrackType::Audio, T(0), T(4), T(0), T(7)}}},
        {"source within a millisecond past the media",
         [](SequenceSnapshot& s) { chosen(s).source_in = T(6), chosen(s).source_out = T(20001, 2000); },
         {{TrackType::Video, T(0), T(4), T(6), T(20001, 2000)}, {TrackType::Audio, T(0), T(4), T(2), T(6)}}},
        {"head trim at speed 2",
         [](SequenceSnapshot& s) {
             chosen(s).timeline_in = T(1, 3), chosen(s).timeline_out = T(7, 3);
             linked(s).timeline_in = T(0), linked(s).timeline_out = T(7, 3);
             linked(s).source_in = T(0), linked(s).source_out = T(14, 3);
             linked(s).speed = Static<double>{2.0};
         },
         {{TrackType::Video, T(0), T(2), T(1), T(5)}, {TrackType::Audio, T(0), T(2), T(2, 3), T(14, 3)}}},
        {"head trim at speed 1.1",
         [](SequenceSnapshot& s) {
             chosen(s).timeline_in = T(1, 24), chosen(s).timeline_out = T(2);
             linked(s).timeline_in = T(0), linked(s).timeline_out = T(2);
             linked(s).source_in = T(0), linked(s).source_out = T(11, 5);
             linked(s).speed = Static<double>{1.1};
         },
         {{TrackType::Video, T(0), T(47, 24), T(1), T(5)},
          {TrackType::Audio, T(0), T(47, 24), T(1147, 25025), T(11, 5)}}},
        {"audio overrides flattened",
         [](SequenceSnapshot& s) {
             linked(s).audio_source_in = T(1);
             linked(s).audio_source_out = T(8);
             chosen(s).audio_source_in = T(2);  // the chosen clip keeps its own
         },
         {video, {TrackType::Audio, T(0), T(4), T(3), T(7)}},
         [](SequenceSnapshot& s) {
             EXPECT_EQ(linked_after(s).audio_source_in, std::nullopt);
             EXPECT_EQ(clip_in(s, 0).audio_source_in, T(2));
         }},
        {"later audio keeps its head; its automation moves by its own start",
         [](SequenceSnapshot& s) {
             linked(s).timeline_in = T(3), linked(s).timeline_out = T(6);
             linked(s).source_in = T(0), linked(s).source_out = T(3);
             s.sequence.tracks[2].automation_mode = AutomationMode::Read;
             s.sequence.tracks[2].volume = animated({{T(3), 1.0}, {T(5), 0.5}});
         },
         {video, {TrackType::Audio, T(1), T(4), T(0), T(3)}},
         [](SequenceSnapshot& s) {
             EXPECT_EQ(s.sequence.tracks[1].volume, animated({{T(0), 1.0}, {T(2), 0.5}}));
         }},
        {"earlier audio's automation moves by the chosen start",
         [](SequenceSnapshot& s) {
             s.sequence.tracks[2].automation_mode = AutomationMode::Write;
             s.sequence.tracks[2].volume = animated({{T(1), 1.0}});
         },
         {video, {TrackType::Audio, T(0), T(4), T(2), T(6)}},
         [](SequenceSnapshot& s) {
             EXPECT_EQ(s.sequence.tracks[1].volume, animated({{T(-1), 1.0}}));
         }},
        {"clip gain moves back by the head trim",
         [](SequenceSnapshot& s) { linked(s).audio_volume = animated({{T(5, 2), 0.5}}); },
         {video, {TrackType::Audio, T(0), T(4), T(2), T(6)}},
         [](SequenceSnapshot& s) {
             EXPECT_EQ(linked_after(s).audio_volume, animated({{T(1, 2), 0.5}}));
         }},
        {"solo elsewhere mutes the linked track, which skips automation",
         [](SequenceSnapshot& s) {
             s.sequence.tracks[2].automation_mode = AutomationMode::Read;
             s.sequence.tracks[2].pan = animated({{T(0), 1.0}});
             s.sequence.tracks.push_back(track_of(TrackType::Audio, {}));
             s.sequence.tracks.back().is_solo = true;
         },
         {video, {TrackType::Audio, T(0), T(4), T(2), T(6)}},
         [](SequenceSnapshot& s) { EXPECT_TRUE(s.sequence.tracks[1].is_muted); }},
        {"touching lower clip under a blend mode",
         [](SequenceSnapshot& s) {
             chosen(s).blend_mode = clip::BlendMode::Multiply;
             clip_in(s, 0).timeline_out = T(2);
             s.sequence.tracks[0].clips.push_back(media_clip(kText, kVideoMedia, T(3), T(5), T(0), T(2)));
             clip_in(s, 0, 1).is_enabled = false;
         },
         {video, {TrackType::Audio, T(0), T(4), T(2), T(6)}}},
        {"hidden lower track under a blend mode",
         [](SequenceSnapshot& s) {
             chosen(s).blend_mode = clip::BlendMode::Multiply;
             s.sequence.tracks[0].is_visible = false;
         },
         {video, {TrackType::Audio, T(0), T(4), T(2), T(6)}}},
        {"adjustments that change nothing, or lie below",
         [](SequenceSnapshot& s) {
             auto zero = adjustment(T(0), T(10));
             zero.opacity = Static<double>{0.0};
             zero.effects.push_back(*VideoEffect::new_default("Glow"));
             auto plain = adjustment(T(0), T(10));
             plain.effects.push_back(*VideoEffect::new_default("Glow"));
             plain.effects.back().enabled = false;
             auto below = adjustment(T(0), T(10));
             below.color_ops.contrast = Static<double>{2.0};
             s.sequence.tracks[0].clips.push_back(below);
             s.sequence.tracks.push_back(track_of(TrackType::Video, {zero, plain}));
         },
         {video, {TrackType::Audio, T(0), T(4), T(2), T(6)}}},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.name);
        SequenceSnapshot s = scene();
        c.patch(s);
        const utils::Uuid sequence_id = s.sequence.id;
        auto r = isolate_timeline_clip(std::move(s), kChosen);
        ASSERT_TRUE(r) << r.error().to_string();
        ASSERT_EQ(r->sequence.tracks.size(), c.tracks.size());
        for (std::size_t t = 0; t < c.tracks.size(); ++t) {
            SCOPED_TRACE(t);
            const Track& track = r->sequence.tracks[t];
            ASSERT_EQ(track.clips.size(), 1u);
            EXPECT_EQ(track.track_type, c.tracks[t].type);
            const Clip& kept = *track.clips[0].get_if<Clip>();
            EXPECT_EQ(kept.timeline_in, c.tracks[t].timeline_in);
            EXPECT_EQ(kept.timeline_out, c.tracks[t].timeline_out);
            EXPECT_EQ(kept.source_in, c.tracks[t].source_in);
            EXPECT_EQ(kept.source_out, c.tracks[t].source_out);
        }
        EXPECT_EQ(r->sequence.id, sequence_id);
        EXPECT_EQ(r->sequence.fps, 24.0);
        EXPECT_TRUE(r->sequence.markers.empty());
        EXPECT_TRUE(r->sequence.caption_documents.empty());
        EXPECT_EQ(r->sequence.active_caption_document_id, std::nullopt);
        EXPECT_TRUE(r->sequences.empty());
        EXPECT_EQ(r->in_point_secs, std::nullopt);
        EXPECT_EQ(r->out_point_secs, std::nullopt);
        EXPECT_EQ(r->media_items.size(), 2u);
        c.check(*r);
    }
}

}  // namespace
}  // namespace tavik::types::export_
