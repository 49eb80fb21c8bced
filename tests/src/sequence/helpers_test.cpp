// The sequence helpers: the active sequence, affected clips, whole-sequence
// copies rescaled to a new frame size, default tracks and the preset list.

#include "sequence/helpers.hpp"

#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "src/state/editor/edit_fixture.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::sequence {
namespace {

using namespace state::editor::clip_fixture;
using state::editor::clip_fixture::media;
using types::DimensionValue;
using types::TrackType;

std::string rejection(const TavikError& e) {
    const auto* r = e.as<error_kind::EditRejected>();
    return r ? r->reason : e.to_string();
}

TEST(ActiveSequenceIndex, MissingAndUnknownAreDifferentRefusals) {
    types::ProjectState project;
    project.sequences = {state::editor::clip_fixture::sequence({}), state::editor::clip_fixture::sequence({})};
    project.sequences[1].id = uid(5);
    EXPECT_EQ(rejection(active_sequence_index(project).error()), "No active sequence");
    project.active_sequence_id = uid(6);
    EXPECT_EQ(rejection(active_sequence_index(project).error()),
              "Active sequence " + uid(6).to_string() + " not found");
    project.active_sequence_id = uid(5);
    EXPECT_EQ(active_sequence_index(project), 1u);
}

TEST(AffectedClips, ByKind) {
    const edit::EditCommand remove_new{std::in_place_type<edit::RemoveClips>, edit::RemoveClips{{uid(7)}, false}};
    const auto of = [](edit::EditCommand c, std::vector<edit::EditCommand> inverse = {}) {
        return extract_affected_clips(c, inverse);
    };
    // Added clips come from the first RemoveClips of the inverse list.
    EXPECT_EQ(of(edit::AddClip{}, {edit::SetClipLabel{}, remove_new}), std::vector{uid(7)});
    EXPECT_TRUE(of(edit::AddClip{}, {edit::SetClipLabel{}}).empty());
    EXPECT_EQ(of(edit::AddNestedClip{}, {remove_new}), std::vector{uid(7)});
    EXPECT_EQ(of(edit::RemoveClips{{uid(1), uid(2)}, true}), (std::vector{uid(1), uid(2)}));
    EXPECT_EQ(of(edit::RestoreClips{{ClipItem(media(3, 1, sec(0), sec(1))), ClipItem(text(4, 1, sec(1), sec(2)))}}),
              (std::vector{uid(3), uid(4)}));
    EXPECT_EQ(of(edit::RollingTrim{uid(1), uid(2), sec(1)}), (std::vector{uid(1), uid(2)}));
    EXPECT_EQ(of(edit::LinkClips{uid(5), uid(6)}), (std::vector{uid(5), uid(6)}));
    // Kinds that name a clip but list none.
    edit::LinkCueToClip link{};
    link.clip_id = uid(9);
    EXPECT_TRUE(of(link).empty());
    edit::AddColorMatte matte{};
    matte.clip_id = uid(9);
    EXPECT_TRUE(of(matte).empty());
    EXPECT_TRUE(of(edit::AddTrack{}).empty());
    // Everything else lists its clip.
    edit::SplitClip split{};
    split.clip_id = uid(8);
    EXPECT_EQ(of(split), std::vector{uid(8)});
}

// A sequence with a linked media pair, a nested clip, a text clip and a
// caption document whose cues point at a copied clip and at a stranger.
types::Sequence source_sequence() {
    types::clip::Clip video = media(1, 10, sec(0), sec(4));
    video.linked_clip_id = uid(2);
    video.is_linked = true;
    video.group_id = uid(50);
    types::Animated<types::Position> moving;
    moving.keyframes.push_back({sec(1), {DimensionValue::px(100), DimensionValue::percent(50)}, {}});
    video.spatial.position = types::AnimatableValue<types::Position>{moving};
    video.spatial.scale = types::AnimatableValue<types::Scale>{
        types::Static<types::Scale>{{DimensionValue::px(1920), DimensionValue::px(1080)}}};
    video.spatial.rotation = types::AnimatableValue<double>{types::Static<double>{45.0}};
    video.spatial.crop = types::AnimatableValue<types::CropRect>{types::Static<types::CropRect>{
        {DimensionValue::px(10), DimensionValue::px(20), DimensionValue::px(30), DimensionValue::percent(40)}}};
    types::clip::Clip audio = media(2, 11, sec(0), sec(4));
    audio.linked_clip_id = uid(1);
    audio.is_linked = true;
    types::clip::NestedClip nested;
    nested.id = uid(3);
    nested.track_id = uid(10);
    nested.timeline_in = sec(5);
    nested.timeline_out = sec(6);
    nested.sequence_ref = uid(77);
    nested.spatial.anchor = types::AnimatableValue<types::Position>{
        types::Static<types::Position>{{DimensionValue::px(-8), DimensionValue::px(6)}}};
    types::clip::TextClip title = text(4, 12, sec(0), sec(1));
    title.position = types::Static<types::Position>{{DimensionValue::px(300), DimensionValue::px(200)}};

    types::Sequence s = state::editor::clip_fixture::sequence({track(10, TrackType::Video, {video, nested}), track(11, TrackType::Audio, {audio}),
                                  track(12, TrackType::Video, {title})});
    s.width = 1920;
    s.height = 1080;
    s.audio_time_units = true;
    s.version = 9;
    s.master_volume = 0.5;
    s.markers.push_back(types::Marker{uid(60), 1.0, "m", "#ff0000", std::nullopt, std::nullopt});
    types::caption::CaptionDocument doc = types::caption::CaptionDocument::create("Captions");
    types::caption::CaptionCue linked = types::caption::CaptionCue::create(sec(0), sec(1), "hi");
    linked.anchor = types::caption::cue_anchor::LinkedToClip{uid(1), sec(0), sec(1)};
    types::caption::CaptionCue stranger = types::caption::CaptionCue::create(sec(1), sec(2), "ho");
    stranger.anchor = types::caption::cue_anchor::LinkedToClip{uid(99), sec(0), sec(1)};
    doc.files[0].layers[0].cues = {linked, stranger};
    s.active_caption_document_id = doc.id;
    s.caption_documents = {types::caption::CaptionDocument::create("Other"), doc};
    return s;
}

TEST(DeepCloneSequence, DoublingTheFrameDoublesPixelLengthsOfMediaAndNestedClips) {
    const types::Sequence source = source_sequence();
    const types::Sequence copy = deep_clone_sequence("Copy", source, 3840, 2160);

    EXPECT_NE(copy.id, source.id);
    EXPECT_EQ(copy.name, "Copy");
    EXPECT_EQ(copy.width, 3840u);
    EXPECT_EQ(copy.version, 0u);
    EXPECT_FALSE(copy.audio_time_units);
    EXPECT_EQ(copy.master_volume, 0.5);
    EXPECT_EQ(copy.markers, source.markers);
    ASSERT_EQ(copy.tracks.size(), 3u);

    std::set<utils::Uuid> ids;
    for (std::size_t t = 0; t < copy.tracks.size(); ++t) {
        EXPECT_NE(copy.tracks[t].id, source.tracks[t].id);
        EXPECT_EQ(copy.tracks[t].name, source.tracks[t].name);
        for (const auto& c : copy.tracks[t].clips) {
            EXPECT_EQ(c.track_id(), copy.tracks[t].id);
            ids.insert(c.id());
        }
    }
    for (int n : {1, 2, 3, 4}) EXPECT_FALSE(ids.contains(uid(n)));

    const auto& video = *copy.tracks[0].clips[0].get_if<types::clip::Clip>();
    EXPECT_FALSE(video.linked_clip_id);
    EXPECT_FALSE(video.is_linked);
    EXPECT_EQ(video.group_id, uid(50));
    const auto& kf = std::get<types::Animated<types::Position>>(*video.spatial.position).keyframes.at(0);
    EXPECT_EQ(kf.value.x, DimensionValue::px(200));
    EXPECT_EQ(kf.value.y, DimensionValue::percent(50));  // percent kept
    EXPECT_EQ(kf.time, sec(1));
    EXPECT_EQ(std::get<types::Static<types::Scale>>(*video.spatial.scale).value,
              (types::Scale{DimensionValue::px(3840), DimensionValue::px(2160)}));
    EXPECT_EQ(video.spatial.rotation, source.tracks[0].clips[0].get_if<types::clip::Clip>()->spatial.rotation);
    EXPECT_EQ(std::get<types::Static<types::CropRect>>(*video.spatial.crop).value,
              (types::CropRect{DimensionValue::px(20), DimensionValue::px(40), DimensionValue::px(60),
                               DimensionValue::percent(40)}));
    EXPECT_FALSE(video.spatial.anchor);
    const auto& nested = *copy.tracks[0].clips[1].get_if<types::clip::NestedClip>();
    EXPECT_EQ(std::get<types::Static<types::Position>>(*nested.spatial.anchor).value,
              (types::Position{DimensionValue::px(-16), DimensionValue::px(12)}));
    EXPECT_EQ(nested.sequence_ref, uid(77));
    // Text clips are not rescaled.
    EXPECT_EQ(copy.tracks[2].clips[0].get_if<types::clip::TextClip>()->position,
              source.tracks[2].clips[0].get_if<types::clip::TextClip>()->position);

    // The cue anchored to the copied clip follows it; the stranger keeps its anchor.
    ASSERT_EQ(copy.caption_documents.size(), 2u);
    EXPECT_NE(copy.caption_documents[1].id, source.caption_documents[1].id);
    EXPECT_EQ(copy.active_caption_document_id, copy.caption_documents[1].id);
    const auto& cues = copy.caption_documents[1].files[0].layers[0].cues;
    EXPECT_EQ(std::get<types::caption::cue_anchor::LinkedToClip>(cues[0].anchor).clip_id, video.id);
    EXPECT_EQ(std::get<types::caption::cue_anchor::LinkedToClip>(cues[1].anchor).clip_id, uid(99));
}

TEST(DeepCloneSequence, ZeroSourceWidthUsesTheNewWidthAsFactor) {
    types::Sequence source = source_sequence();
    source.width = 0;
    const types::Sequence copy = deep_clone_sequence("Copy", source, 3, 1080);
    const auto& video = *copy.tracks[0].clips[0].get_if<types::clip::Clip>();
    EXPECT_EQ(std::get<types::Animated<types::Position>>(*video.spatial.position).keyframes.at(0).value.x,
              DimensionValue::px(300));
}

TEST(DefaultTracks, SevenLanesInOrder) {
    const auto tracks = make_default_tracks();
    ASSERT_EQ(tracks.size(), 7u);
    const char* names[] = {"V1", "V2", "V3", "A1", "A2", "A3", "A4"};
    std::set<utils::Uuid> ids;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        EXPECT_EQ(tracks[i].name, names[i]);
        EXPECT_EQ(tracks[i].track_type, i < 3 ? TrackType::Video : TrackType::Audio);
        EXPECT_EQ(tracks[i].height, i < 3 ? 60.0 : 40.0);
        EXPECT_TRUE(tracks[i].clips.empty());
        EXPECT_TRUE(tracks[i].is_visible);
        EXPECT_FALSE(tracks[i].sync_locked);
        ids.insert(tracks[i].id);
    }
    EXPECT_EQ(ids.size(), 7u);
}

TEST(PresetList, TwentyNineEntriesWithTheirDisplayFields) {
    const auto presets = settings::list_sequence_presets();
    ASSERT_EQ(presets.size(), 29u);
    for (const auto& p : presets) EXPECT_EQ(p.audio_sample_rate_hz, 48000u) << p.key;
    const auto text = json::to_text(presets);
    ASSERT_TRUE(text);
    const auto list = nlohmann::json::parse(*text);
    EXPECT_EQ(list[0].dump(),
              R"({"audioSampleRateHz":48000,"category":"HDTV","description":"Broadcast HDTV at 1920x1080. 16:9 progressive scan with square pixels.","editingMode":"HDTV 1080p","fieldOrder":"progressive","fps":23.976,"height":1080,"key":"HDTV1080p24","label":"HDTV 1080p24","pixelAspectRatio":1.0,"timebaseLabel":"23.976 frames/second","width":1920})");
    // Key order as the page reads it, and the short float forms.
    const std::string dv = text->substr(text->find(R"({"key":"DVNTSC")"));
    EXPECT_TRUE(dv.starts_with(
        R"({"key":"DVNTSC","label":"DV NTSC","width":720,"height":480,"fps":29.97,"category":"DV","pixelAspectRatio":0.9091,"audioSampleRateHz":48000,"fieldOrder":"lower_first","editingMode":"DV NTSC","timebaseLabel":"29.97 frames/second","description":"DV NTSC 720x480 at 29.97 fps with non-square (0.9091) pixels."})"))
        << dv.substr(0, 400);
}

}  // namespace
}  // namespace tavik::commands::sequence
