#include "state/editor/property_ops.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "edit/edit_command.hpp"
#include "src/state/editor/support/property_commands.hpp"
#include "src/state/editor/support/random_sequence.hpp"
#include "src/state/editor/support/sequence_builder.hpp"
#include "state/editor/clip_lookup.hpp"
#include "state/editor/dispatch.hpp"
#include "state/editor/pending_families.hpp"

namespace tavik::state::editor {
namespace {

namespace ce = commands::edit;
using test::editor::json_text;
using test::editor::sec;
using test::editor::SequenceBuilder;
using types::AnimatableValue;
using types::Animated;
using types::Keyframe;
using types::Static;
using types::Time;
using types::TrackType;
using types::clip::Clip;

std::string ok_or_reason(const EditOutcome& r) {
    if (r) return "ok";
    const auto* e = r.error().as<error_kind::EditRejected>();
    return e ? e->reason : r.error().to_string();
}

AnimatableValue<double> keys(std::vector<std::pair<Time, double>> list, types::EasingType easing = {}) {
    Animated<double> a;
    for (auto& [t, v] : list) a.keyframes.push_back(Keyframe<double>{t, v, easing});
    return a;
}

std::vector<std::string> kinds_of(const InverseList& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.emplace_back(ce::kind_name(c));
    return out;
}

// Applies the command through the editor, then its inverse list; the start
// must come back JSON-equal. Returns the inverse list.
InverseList apply_and_undo(types::Sequence& s, const EditCommand& command) {
    const std::string before = json_text(s);
    auto r = SequenceEditor::apply(s, command);
    EXPECT_TRUE(r.has_value()) << ok_or_reason(r);
    if (!r) return {};
    types::Sequence undone = s;
    for (const auto& inverse : *r) {
        auto u = SequenceEditor::apply(undone, inverse);
        EXPECT_TRUE(u.has_value()) << ce::kind_name(inverse) << ": " << ok_or_reason(u);
    }
    EXPECT_EQ(json_text(undone), before);
    return std::move(*r);
}

void expect_refused(types::Sequence& s, const EditCommand& command, const std::string& message) {
    const std::string before = json_text(s);
    EXPECT_EQ(ok_or_reason(SequenceEditor::apply(s, command)), message);
    EXPECT_EQ(json_text(s), before);
}

const Clip& media_of(const types::Sequence& s, const utils::Uuid& id) {
    const auto at = find_clip(s, id);
    return *s.tracks[at->track].clips[at->clip].get_if<Clip>();
}

// ---- which kinds have which property -----------------------------------------

struct AllKinds {
    types::Sequence sequence;
    utils::Uuid media, text, caption, matte, adjustment, nested;
};

AllKinds all_kinds() {
    SequenceBuilder b(25);
    const auto v = b.track(TrackType::Video);
    const auto v2 = b.track(TrackType::Video);
    const auto c = b.track(TrackType::Caption);
    AllKinds k;
    k.media = b.media(v, sec(0), sec(2));
    k.text = b.text(v, sec(3), sec(4));
    k.caption = b.caption(c, sec(0), sec(1));
    types::clip::ColorMatteClip matte;
    matte.id = k.matte = b.next_id();
    matte.track_id = v2;
    matte.timeline_in = sec(0);
    matte.timeline_out = sec(1);
    matte.color = "#ff0000";
    matte.opacity = Static<double>{1};
    types::clip::AdjustmentLayerClip layer;
    layer.id = k.adjustment = b.next_id();
    layer.track_id = v2;
    layer.timeline_in = sec(2);
    layer.timeline_out = sec(3);
    layer.opacity = Static<double>{1};
    types::clip::NestedClip nested;
    nested.id = k.nested = b.next_id();
    nested.track_id = v2;
    nested.timeline_in = sec(4);
    nested.timeline_out = sec(5);
    nested.sequence_ref = b.next_id();
    nested.opacity = Static<double>{1};
    auto& clips = b.track_of(v2).clips;
    clips.emplace_back(std::move(matte));
    clips.emplace_back(std::move(layer));
    clips.emplace_back(std::move(nested));
    k.sequence = b.build();
    return k;
}

TEST(ClipPropertyKinds, EachPropertyOnlyOnTheKindsThatHaveIt) {
    const auto k = all_kinds();
    using Make = std::function<EditCommand(const utils::Uuid&)>;
    types::SpatialOps spatial;
    spatial.rotation = Static<double>{45};
    struct Row {
        const char* name;
        Make make;
        std::vector<utils::Uuid> accepted;
        std::string refusal;
    };
    const Row rows[] = {
        {"speed", [](auto& id) { return ce::SetClipSpeed{id, Static<double>{0.5}, true}; }, {k.media},
         "Only media clips have speed"},
        {"reverse", [](auto& id) { return ce::SetClipReverse{id, true}; }, {k.media}, "Only media clips support reverse"},
        {"opacity", [](auto& id) { return ce::SetClipOpacity{id, Static<double>{0.5}}; },
         {k.media, k.text, k.matte, k.adjustment}, "Caption clips do not support opacity"},
        {"volume", [](auto& id) { return ce::SetClipVolume{id, Static<double>{0.5}}; }, {k.media},
         "Only media clips have audio volume"},
        {"gain", [](auto& id) { return ce::SetAudioGain{id, "SetGainTo", -6}; }, {k.media},
         "Only media clips have audio volume"},
        {"spatial", [&](auto& id) { return ce::SetClipSpatial{id, spatial}; }, {k.media, k.matte},
         "This clip type does not support spatial transforms"},
        {"blend mode", [](auto& id) { return ce::SetBlendMode{id, types::clip::BlendMode::Screen}; },
         {k.media, k.matte, k.adjustment}, "Text/caption clips do not support blend modes"},
        {"enabled", [](auto& id) { return ce::SetClipEnabled{id, false}; }, {k.media},
         "clip_enable_unsupported: Only media clips support enable/disable"},
        {"label", [](auto& id) { return ce::SetClipLabel{id, std::string("#00ff00")}; },
         {k.media, k.matte, k.adjustment}, "label_color_unsupported: Text/caption clips do not support label colors"},
        {"freeze frame", [](auto& id) { return ce::SetFreezeFrame{id, 1.5}; }, {k.media},
         "freeze_frame_unsupported: Only media clips support freeze frame"},
    };
    const std::pair<utils::Uuid, const char*> targets[] = {
        {k.media, "media"},     {k.text, "text"},         {k.caption, "caption"},
        {k.matte, "colormatte"}, {k.adjustment, "adjustment"}, {k.nested, "nested"},
    };
    for (const auto& row : rows) {
        for (const auto& [id, kind] : targets) {
            SCOPED_TRACE(std::string(row.name) + " on " + kind);
            types::Sequence s = k.sequence;
            const bool accepted = std::find(row.accepted.begin(), row.accepted.end(), id) != row.accepted.end();
            if (accepted) {
                apply_and_undo(s, row.make(id));
                EXPECT_NE(json_text(s), json_text(k.sequence));
            } else {
                expect_refused(s, row.make(id), row.refusal);
            }
        }
    }
    types::Sequence s = k.sequence;
    const auto missing = utils::Uuid::v5(k.media, "missing");
    expect_refused(s, ce::SetClipLabel{missing, std::nullopt}, "Clip not found: " + missing.to_string());
    EXPECT_EQ(ok_or_reason(dispatch_property(s, ce::AddMarker{})),
              "Internal error: unexpected command in dispatch_property");
}

// ---- value rules ---------------------------------------------------------------

TEST(ClipPropertyValues, OpacityIsNormalisedToAFraction) {
    const struct {
        double given, stored;
    } cases[] = {{80, 0.8}, {1, 1}, {150, 1}, {-0.2, 0}, {50, 0.5}, {0.25, 0.25}, {100, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_opacity(Static<double>{c.given}), (AnimatableValue<double>{Static<double>{c.stored}}))
            << c.given;
    }
    EXPECT_EQ(normalize_opacity(keys({{sec(0), 0}, {sec(1), 100}, {sec(2), 0.5}}, types::easing::EaseIn{})),
              keys({{sec(0), 0}, {sec(1), 1}, {sec(2), 0.5}}, types::easing::EaseIn{}));

    auto k = all_kinds();
    apply_and_undo(k.sequence, ce::SetClipOpacity{k.text, Static<double>{50}});
    const auto at = find_clip(k.sequence, k.text);
    EXPECT_EQ(k.sequence.tracks[at->track].clips[at->clip].get_if<types::clip::TextClip>()->opacity,
              (AnimatableValue<double>{Static<double>{0.5}}));
}

TEST(ClipPropertyValues, VolumeIsClampedToThirtyDecibels) {
    EXPECT_EQ(clamp_volume(Static<double>{40}), (AnimatableValue<double>{Static<double>{31.6227766017}}));
    EXPECT_EQ(clamp_volume(Static<double>{-0.5}), (AnimatableValue<double>{Static<double>{0}}));
    EXPECT_EQ(clamp_volume(Static<double>{2}), (AnimatableValue<double>{Static<double>{2}}));
    EXPECT_EQ(clamp_volume(keys({{sec(0), 2.0}, {sec(1), 50}}, types::easing::Hold{})),
              keys({{sec(0), 2.0}, {sec(1), 31.6227766017}}, types::easing::Hold{}));

    auto k = all_kinds();
    apply_and_undo(k.sequence, ce::SetClipVolume{k.media, Static<double>{40}});
    EXPECT_EQ(media_of(k.sequence, k.media).audio_volume, (AnimatableValue<double>{Static<double>{31.6227766017}}));
}

TEST(ClipPropertyValues, AudioGainInDecibels) {
    struct Case {
        const char* name;
        AnimatableValue<double> volume;
        std::string mode;
        double gain_db;
        double expected;  // NaN: refused with `refusal`
        std::string refusal;
    };
    const Case cases[] = {
        {"set to +40 dB is capped", Static<double>{1}, "SetGainTo", 40, 31.6227766017, ""},
        {"set to 0 dB", Static<double>{0.2}, "SetGainTo", 0, 1, ""},
        {"set to -6 dB", Static<double>{1}, "SetGainTo", -6, std::pow(10.0, -0.3), ""},
        {"adjust a silent clip stays silent", Static<double>{0}, "AdjustGainBy", -6, 0, ""},
        {"adjust by +6 dB", Static<double>{0.5}, "AdjustGainBy", 6, 0.5 * std::pow(10.0, 0.3), ""},
        {"adjust starts from the first keyframe", keys({{sec(0), 2}, {sec(1), 0.1}}), "AdjustGainBy", 0, 2, ""},
        {"adjust of no keyframes starts at unity", Animated<double>{}, "AdjustGainBy", 20, 10, ""},
        {"peak normalisation must be resolved first", Static<double>{1}, "NormalizeMaxPeak", 0, NAN,
         "NormalizeMaxPeak must be resolved to SetGainTo via analyze_audio_peak before dispatch"},
        {"unknown mode", Static<double>{1}, "setgainto", 0, NAN, "Unknown audio gain mode: setgainto"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto k = all_kinds();
        k.sequence.tracks[0].clips[0].get_if<Clip>()->audio_volume = c.volume;
        const ce::SetAudioGain command{k.media, c.mode, c.gain_db};
        if (std::isnan(c.expected)) {
            expect_refused(k.sequence, command, c.refusal);
            continue;
        }
        const auto inverse = apply_and_undo(k.sequence, command);
        const auto& stored = std::get<Static<double>>(media_of(k.sequence, k.media).audio_volume).value;
        EXPECT_NEAR(stored, c.expected, 1e-12);
        ASSERT_EQ(inverse.size(), 1u);
        EXPECT_EQ(std::get<ce::SetClipVolume>(inverse[0]).value, c.volume);
    }
    // A negative gain (only a damaged file holds one) counts as silence.
    auto k = all_kinds();
    k.sequence.tracks[0].clips[0].get_if<Clip>()->audio_volume = Static<double>{-1};
    ASSERT_TRUE(SequenceEditor::apply(k.sequence, ce::SetAudioGain{k.media, "AdjustGainBy", 12}).has_value());
    EXPECT_EQ(media_of(k.sequence, k.media).audio_volume, (AnimatableValue<double>{Static<double>{0}}));
}

// ---- speed -----------------------------------------------------------------------

struct SpeedFixture {
    types::Sequence sequence;
    utils::Uuid track, clip, next, after, partner;
};

// A 10 s clip at 25 fps with two followers on V1 and a linked audio partner.
SpeedFixture speed_fixture(bool linked = false) {
    SequenceBuilder b(25);
    SpeedFixture f;
    f.track = b.track(TrackType::Video);
    const auto a = b.track(TrackType::Audio);
    f.clip = b.media(f.track, sec(0), sec(10), sec(20));
    f.next = b.media(f.track, sec(10), sec(12));
    f.after = b.media(f.track, sec(15), sec(16));
    if (linked) {
        f.partner = b.media(a, sec(0), sec(10), sec(20));
        b.link(f.clip, f.partner);
        b.media(a, sec(10), sec(14));
    }
    f.sequence = b.build();
    return f;
}

TEST(ClipSpeed, StaticChangeWithoutRippleKeepsTheFollowers) {
    auto f = speed_fixture();
    const auto inverse = apply_and_undo(f.sequence, ce::SetClipSpeed{f.clip, Static<double>{2}, false});
    EXPECT_EQ(kinds_of(inverse), (std::vector<std::string>{"RemoveClips", "RestoreClips"}));
    EXPECT_EQ(media_of(f.sequence, f.clip).timeline_out, sec(5));
    EXPECT_EQ(media_of(f.sequence, f.clip).source_out, sec(30));  // the source range is kept
    EXPECT_EQ(media_of(f.sequence, f.next).timeline_in, sec(10));
    EXPECT_EQ(media_of(f.sequence, f.after).timeline_in, sec(15));
}

TEST(ClipSpeed, StaticChangeWithRippleMovesTheFollowers) {
    auto f = speed_fixture();
    const auto inverse = apply_and_undo(f.sequence, ce::SetClipSpeed{f.clip, Static<double>{2}, true});
    EXPECT_EQ(kinds_of(inverse), (std::vector<std::string>{"RemoveClips", "RippleShift", "RestoreClips"}));
    const auto& shift = std::get<ce::RippleShift>(inverse[1]);
    EXPECT_EQ(shift.track_id, f.track);
    EXPECT_EQ(shift.at, sec(5));
    EXPECT_EQ(shift.delta, sec(5));
    EXPECT_EQ(media_of(f.sequence, f.next).timeline_in, sec(5));
    EXPECT_EQ(media_of(f.sequence, f.after).timeline_in, sec(10));
}

TEST(ClipSpeed, SlowingDownNeedsRoomOrRipple) {
    auto f = speed_fixture();
    expect_refused(f.sequence, ce::SetClipSpeed{f.clip, Static<double>{0.5}, false},
                   "speed_change_overlap: Speed change would overlap an existing clip. Enable ripple or make room on "
                   "the track before changing speed.");
    apply_and_undo(f.sequence, ce::SetClipSpeed{f.clip, Static<double>{0.5}, true});
    EXPECT_EQ(media_of(f.sequence, f.clip).timeline_out, sec(20));
    EXPECT_EQ(media_of(f.sequence, f.next).timeline_in, sec(20));
    EXPECT_EQ(media_of(f.sequence, f.after).timeline_in, sec(25));
}

TEST(ClipSpeed, LengthIsWholeFramesAndNeverLessThanOne) {
    SequenceBuilder b(25);
    const auto v = b.track();
    const auto short_clip = b.media(v, sec(0), Time::from_frames(2, 25));
    const auto odd = b.media(v, sec(1), sec(2));
    auto s = b.build();
    apply_and_undo(s, ce::SetClipSpeed{short_clip, Static<double>{20}, false});
    EXPECT_EQ(media_of(s, short_clip).timeline_out, Time::from_frames(1, 25));
    // 1 s at speed 1/3: 3 s exactly; at speed 0.7: 1.428571 s, frame 35.71 -> 36.
    apply_and_undo(s, ce::SetClipSpeed{odd, Static<double>{0.7}, true});
    EXPECT_EQ(media_of(s, odd).timeline_out, sec(1) + Time::from_frames(36, 25));
}

TEST(ClipSpeed, RefusalsComeBeforeAnyChange) {
    auto f = speed_fixture();
    expect_refused(f.sequence, ce::SetClipSpeed{f.clip, Static<double>{25}, true},
                   "Speed values must be finite and between 0.01x and 20x");
    expect_refused(f.sequence, ce::SetClipSpeed{f.clip, Animated<double>{}, true},
                   "Speed ramp must contain at least one keyframe");
    const auto missing = utils::Uuid::v5(f.clip, "missing");
    expect_refused(f.sequence, ce::SetClipSpeed{missing, Static<double>{2}, true},
                   "Clip not found: " + missing.to_string());

    // The lock is checked before the kind.
    SequenceBuilder b(25);
    const auto v = b.track();
    const auto title = b.text(v, sec(0), sec(1));
    b.track_of(v).is_locked = true;
    auto locked = b.build();
    expect_refused(locked, ce::SetClipSpeed{title, Static<double>{2}, true},
                   "track_locked: Cannot retime a clip on a locked track");
}

TEST(ClipSpeed, KeyframedSpeedKeepsTheLengthAndNeedsTheSource) {
    auto f = speed_fixture();
    // 10 s at 25 fps with 10 s of source: a speed above 1 needs more.
    expect_refused(f.sequence, ce::SetClipSpeed{f.clip, keys({{sec(0), 1}, {sec(5), 2}}), false},
                   "Speed ramp needs 437.000 source frames but only 250 are available");
    const auto clip = [&]() -> Clip& { return *f.sequence.tracks[0].clips[0].get_if<Clip>(); };
    clip().source_out = sec(60);
    apply_and_undo(f.sequence, ce::SetClipSpeed{f.clip, keys({{sec(0), 1}, {sec(5), 2}}), true});
    EXPECT_EQ(media_of(f.sequence, f.clip).timeline_out, sec(10));
    // Going back from keyframes to a static speed keeps the length too.
    apply_and_undo(f.sequence, ce::SetClipSpeed{f.clip, Static<double>{3}, true});
    EXPECT_EQ(media_of(f.sequence, f.clip).timeline_out, sec(10));
    // A frozen clip plays no source: no source check.
    clip().source_out = sec(21);
    clip().freeze_frame = 20.5;
    apply_and_undo(f.sequence, ce::SetClipSpeed{f.clip, keys({{sec(0), 4}}), false});
}

TEST(ClipSpeed, AudioClipsCountTheirOwnSourceRange) {
    SequenceBuilder b(25);
    b.track();
    const auto a = b.track(TrackType::Audio);
    const auto clip = b.media(a, sec(0), sec(2), sec(0));
    b.media_record(clip)->speed = keys({{sec(0), 1}});
    b.media_record(clip)->source_out = sec(10);
    b.media_record(clip)->audio_source_out = sec(2);
    auto s = b.build();
    expect_refused(s, ce::SetClipSpeed{clip, keys({{sec(0), 1.5}}), false},
                   "Speed ramp needs 75.000 source frames but only 50 are available");
}

TEST(ClipSpeed, AStaticSpeedOnARampedClipIsAFlatRamp) {
    auto f = speed_fixture();
    const std::vector<Keyframe<double>> ramp{{sec(20), 1, types::easing::EaseIn{}}, {sec(30), 2, {}}};
    apply_and_undo(f.sequence, ce::SetClipSpeedRamp{f.clip, ramp});
    ASSERT_TRUE(media_of(f.sequence, f.clip).source_speed_points.has_value());

    const auto inverse = apply_and_undo(f.sequence, ce::SetClipSpeed{f.clip, Static<double>{2}, true});
    const auto& clip = media_of(f.sequence, f.clip);
    ASSERT_TRUE(clip.source_speed_points.has_value());
    EXPECT_EQ(*clip.source_speed_points,
              (std::vector<Keyframe<double>>{{sec(20), 2, types::easing::Linear{}}, {sec(30), 2, types::easing::Linear{}}}));
    EXPECT_EQ(clip.timeline_out - clip.timeline_in, sec(5));
    const auto& speed = std::get<Animated<double>>(clip.speed).keyframes;
    ASSERT_EQ(speed.size(), 2u);
    EXPECT_NEAR(speed[0].value, 2, 1e-9);
    EXPECT_NEAR(speed[1].value, 2, 1e-9);
    EXPECT_EQ(kinds_of(inverse).back(), "RestoreClips");
}

// ---- reverse ---------------------------------------------------------------------

TEST(ClipReverse, ChangingDirectionDropsTheRampAndUndoBringsItBack) {
    auto f = speed_fixture();
    const std::vector<Keyframe<double>> ramp{{sec(20), 1, {}}, {sec(30), 2, {}}};
    apply_and_undo(f.sequence, ce::SetClipSpeedRamp{f.clip, ramp});

    auto same = f.sequence;
    const auto kept = apply_and_undo(same, ce::SetClipReverse{f.clip, false});
    EXPECT_EQ(kinds_of(kept), (std::vector<std::string>{"SetClipReverse"}));
    EXPECT_TRUE(media_of(same, f.clip).source_speed_points.has_value());

    const auto flipped = apply_and_undo(f.sequence, ce::SetClipReverse{f.clip, true});
    EXPECT_FALSE(media_of(f.sequence, f.clip).source_speed_points.has_value());
    EXPECT_TRUE(media_of(f.sequence, f.clip).reverse);
    EXPECT_EQ(kinds_of(flipped), (std::vector<std::string>{"SetClipReverse", "RemoveClips", "RestoreClips"}));

    auto missing = speed_fixture().sequence;
    const auto id = utils::Uuid::v5(f.clip, "missing");
    expect_refused(missing, ce::SetClipReverse{id, true}, "Clip not found: " + id.to_string());
}

// ---- speed ramps -------------------------------------------------------------------

TEST(ClipSpeedRamp, PlansTheClipAndRipplesTheTrackAndItsPartners) {
    auto f = speed_fixture(true);
    // Speed 1 to 2 linear over the 10 s of source: 10 / 1.5 s, 166.67 frames -> 167.
    const std::vector<Keyframe<double>> ramp{{sec(20), 1, {}}, {sec(30), 2, {}}};
    const auto inverse = apply_and_undo(f.sequence, ce::SetClipSpeedRamp{f.clip, ramp});
    const auto& clip = media_of(f.sequence, f.clip);
    EXPECT_EQ(clip.timeline_out, Time::from_frames(167, 25));
    EXPECT_EQ(clip.source_speed_points, ramp);
    EXPECT_EQ(media_of(f.sequence, f.next).timeline_in, Time::from_frames(167, 25));
    EXPECT_EQ(media_of(f.sequence, f.after).timeline_in, sec(15) - Time::from_frames(83, 25));
    // The partner's track ripples as well.
    const auto& audio = f.sequence.tracks[1].clips;
    EXPECT_EQ(audio.back().timeline_in(), Time::from_frames(167, 25));
    EXPECT_EQ(kinds_of(inverse).back(), "RestoreClips");
    EXPECT_EQ(kinds_of(inverse)[inverse.size() - 2], "RemoveClips");
}

TEST(ClipSpeedRamp, RefusesClipsItCannotRetime) {
    SequenceBuilder b(25);
    const auto v = b.track();
    const auto a = b.track(TrackType::Audio);
    const auto locked_track = b.track();
    const auto frozen = b.media(v, sec(0), sec(2));
    b.media_record(frozen)->freeze_frame = 0.5;
    const auto title = b.text(v, sec(3), sec(4));
    const auto sound = b.media(a, sec(0), sec(2));
    const auto locked = b.media(locked_track, sec(0), sec(2));
    const auto fine = b.media(v, sec(5), sec(7));
    b.track_of(locked_track).is_locked = true;
    auto s = b.build();
    const std::vector<Keyframe<double>> ramp{{sec(0), 1, {}}, {sec(2), 2, {}}};
    expect_refused(s, ce::SetClipSpeedRamp{sound, ramp}, "Speed ramps apply to the selected video clip");
    expect_refused(s, ce::SetClipSpeedRamp{frozen, ramp}, "Speed ramps require a playing media clip");
    expect_refused(s, ce::SetClipSpeedRamp{title, ramp}, "Speed ramps require a playing media clip");
    expect_refused(s, ce::SetClipSpeedRamp{locked, ramp}, "track_locked: Cannot retime a clip on a locked track");
    expect_refused(s, ce::SetClipSpeedRamp{fine, {ramp[0]}}, "Speed ramp needs at least two source points");
}

// ---- random edits --------------------------------------------------------------------

// The sequence as JSON with the caption documents' version counters left
// out: moving linked cues raises the counter, and so does moving them back.
std::string json_apart_from_versions(types::Sequence s) {
    for (auto& document : s.caption_documents) document.document_version = 0;
    return json_text(s);
}

// Property commands on generated sequences: a success is undone exactly by its
// inverse list and replays to the same sequence; a refusal changes nothing.
TEST(ClipPropertyRandomEdits, UndoReplayAndRefusal) {
    int successes = 0;
    int refusals = 0;
    int undone = 0;
    for (std::uint64_t seed = 0; seed < 160; ++seed) {
        SCOPED_TRACE(seed);
        types::Sequence s = test::editor::random_property_sequence(seed);
        for (int step = 0; step < 12; ++step) {
            const auto command = test::editor::random_property_command(s, seed * 100 + static_cast<std::uint64_t>(step));
            if (!command) break;
            SCOPED_TRACE(std::string(ce::kind_name(*command)) + " step " + std::to_string(step));
            const std::string before = json_text(s);
            const types::Sequence start = s;
            types::Sequence replay = s;
            auto r = SequenceEditor::apply(s, *command);
            if (!r) {
                ASSERT_NE(r.error().as<error_kind::EditRejected>(), nullptr) << r.error().to_string();
                ASSERT_EQ(json_text(s), before);
                ++refusals;
                continue;
            }
            ++successes;
            ASSERT_TRUE(SequenceEditor::apply(replay, *command).has_value());
            ASSERT_EQ(json_text(replay), json_text(s)) << "a replay differs";
            // Inverses of families without their handler yet (the caption
            // cues an insert shifts) cannot be replayed here.
            if (std::any_of(r->begin(), r->end(), [](const EditCommand& c) {
                    return is_pending_family(commands::edit::family_of(c));
                })) {
                continue;
            }
            types::Sequence back = s;
            for (const auto& inverse : *r) {
                auto u = SequenceEditor::apply(back, inverse);
                ASSERT_TRUE(u.has_value()) << ce::kind_name(inverse) << ": " << ok_or_reason(u);
            }
            ASSERT_EQ(json_apart_from_versions(back), json_apart_from_versions(start))
                << "the inverse list does not restore the sequence";
            ++undone;
        }
    }
    // The generator must reach both outcomes, and most successes must be
    // undone here (not skipped for a family without its handler).
    EXPECT_GT(successes, 500);
    EXPECT_GT(refusals, 50);
    EXPECT_GT(undone, successes * 3 / 4);
}

}  // namespace
}  // namespace tavik::state::editor
