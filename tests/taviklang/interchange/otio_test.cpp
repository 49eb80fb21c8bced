#include "taviklang/interchange/otio.hpp"

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "taviklang/interchange/otio_types.hpp"
#include "taviklang/parser/parse.hpp"

namespace taviklang::interchange {
namespace {

using ast::ClipNode;
using ast::Duration;
using ast::TavikFile;

TavikFile parse(std::string_view text) {
    auto file = parser::parse(text);
    EXPECT_TRUE(file) << file.error().to_string();
    return file ? std::move(*file) : TavikFile{};
}

// The export read back as records, to look at what was written.
struct Exported {
    OtioTimeline timeline;
    ImportReport report;
    std::string text;
};

Exported exported(const TavikFile& file) {
    auto out = export_otio(file);
    EXPECT_TRUE(out) << out.error().to_string();
    if (!out) return {};
    auto t = read_document(out->text);
    EXPECT_TRUE(t) << t.error().to_string();
    return {t ? *t : OtioTimeline{}, out->report, out->text};
}

OtioImport imported(std::string_view text) {
    auto in = import_otio(text);
    EXPECT_TRUE(in) << in.error().to_string();
    return in ? std::move(*in) : OtioImport{};
}

std::vector<const ClipNode*> clips_of(const ast::TrackBlock& track) {
    std::vector<const ClipNode*> out;
    for (const auto& item : track.items) {
        if (const auto* c = std::get_if<ClipNode>(&item.item)) out.push_back(c);
    }
    return out;
}

const OtioClip& clip_at(const OtioTrack& track, std::size_t i) { return std::get<OtioClip>(track.children.at(i)); }

TEST(OtioExport, TimelineTracksAndClips) {
    TavikFile file = parse(R"(
project { fps: 25 width: 1920 }
asset a { type: audio file: "media/a b.wav" }
asset v { file: "old.mov" }
asset v { file: "file:///media/v%20x.mov" }
track Music {
    clip @a { in: 00:00:01:12@25 out: 3s }
    clip @v { id: "late" timeline_in: 10s in: 0s out: 1s }
    clip @v { timeline_in: 11.0005s in: 1.5s }
    clip @nothing { }
    marker { at: 2s type: chapter label: "Ch" end: 4s }
    marker { at: 1s }
    text { }
}
)");
    ast::TrackBlock unnamed_track;
    unnamed_track.items.push_back(ast::TrackItem{ast::GapNode{Duration::from_rational(2, 1), std::nullopt}});
    file.tracks.push_back(unnamed_track);
    const Exported e = exported(file);
    const OtioTimeline& t = e.timeline;
    EXPECT_EQ(t.global_start_time, (RationalTime{"RationalTime.1", 0, 25}));
    EXPECT_EQ(*t.metadata, (nlohmann::json{{"width", 1920}}));
    ASSERT_EQ(t.tracks.children.size(), 2u);
    const OtioTrack& music = t.tracks.children[0];
    EXPECT_EQ(music.name, "Music");
    EXPECT_EQ(music.kind, "Audio");  // decided by the first clip with a known asset
    // a, a gap up to 10 s, late, v (0.0005 s after late's end: no gap), nothing
    ASSERT_EQ(music.children.size(), 5u);
    const OtioClip& a = clip_at(music, 0);
    EXPECT_EQ(a.name, "a");
    EXPECT_EQ(a.source_range->start_time, (RationalTime{"RationalTime.1", 37, 25}));
    EXPECT_DOUBLE_EQ(a.source_range->duration.value, 25 * (3 - 1.48));
    EXPECT_EQ(a.target_url(), "media/a b.wav");
    EXPECT_EQ(a.enabled, true);
    EXPECT_EQ(a.metadata, nlohmann::json::object());  // OpenTimelineIO refuses null metadata
    EXPECT_NEAR(std::get<OtioGap>(music.children[1]).source_range->duration.value, 25 * (10 - 1.52), 1e-9);
    const OtioClip& late = clip_at(music, 2);
    EXPECT_EQ(late.name, "late");
    EXPECT_EQ(late.target_url(), "file:///media/v%20x.mov");  // the later asset of a name, as stored
    const OtioClip& open_ended = clip_at(music, 3);
    EXPECT_EQ(open_ended.source_range->start_time.value, 37.5);
    EXPECT_EQ(open_ended.source_range->duration, (RationalTime{"RationalTime.1", 0, 25}));
    const OtioClip& nothing = clip_at(music, 4);
    EXPECT_EQ(nothing.name, "nothing");
    EXPECT_FALSE(nothing.media_reference);
    EXPECT_FALSE(nothing.source_range);
    ASSERT_EQ(music.markers.size(), 2u);
    EXPECT_EQ(music.markers[0].name, "Ch");
    EXPECT_EQ(music.markers[0].color, "GREEN");
    EXPECT_EQ(music.markers[0].marked_range->start_time.value, 50.0);
    EXPECT_EQ(music.markers[0].marked_range->duration.value, 0.0);
    EXPECT_EQ(music.markers[1].color, "RED");  // text where OpenTimelineIO reads text
    const OtioTrack& unnamed = t.tracks.children[1];
    EXPECT_EQ(unnamed.name, "");
    EXPECT_EQ(unnamed.kind, "Video");
    EXPECT_EQ(std::get<OtioGap>(unnamed.children.at(0)).source_range->duration.value, 50.0);
    EXPECT_EQ(e.report.warnings,
              std::vector<std::string>{"Text overlay exported as metadata-only (no OTIO equivalent)"});
    EXPECT_TRUE(e.report.dropped.empty());
}

TEST(OtioExport, WithoutProjectBlock) {
    const Exported e = exported(
        parse("track V { clip @x { in: 1.5s out: 2s timeline_in: 5s } clip @y { timeline_in: 1s } "
              "clip @z { timeline_in: 1.002s } }"));
    EXPECT_FALSE(e.timeline.global_start_time);
    EXPECT_EQ(e.timeline.metadata, nlohmann::json::object());
    const OtioTrack& v = e.timeline.tracks.children.at(0);
    EXPECT_EQ(clip_at(v, 1).source_range->start_time, (RationalTime{"RationalTime.1", 45, 30}));
    // gap, x, y (before the running position: no gap, the position moves
    // back to it), a gap of 0.002 s, z
    ASSERT_EQ(v.children.size(), 5u);
    EXPECT_EQ(std::get<OtioGap>(v.children[0]).source_range->duration.value, 150.0);
    EXPECT_TRUE(std::holds_alternative<OtioClip>(v.children[2]));
    EXPECT_NEAR(std::get<OtioGap>(v.children[3]).source_range->duration.value, 30 * 0.002, 1e-9);
    EXPECT_NE(e.text.find("\"global_start_time\": null,\n  \"metadata\": {}\n}"), std::string::npos);
    EXPECT_TRUE(exported(parse("project { fps: 24 }")).timeline.metadata->empty());
}

TEST(OtioExport, TransitionsSplitByAlignment) {
    const Exported e = exported(parse(R"(project { fps: 24 }
track V {
    transition { type: wipe }
    clip @a { transition { type: dip_to_black align: start duration: 12f@24 } }
    clip @b { transition { type: wipe align: end duration: 1s } }
    clip @c { transition { type: luma_fade align: center duration: 00:00:01:00@25 } }
})"));
    const OtioTrack& v = e.timeline.tracks.children.at(0);
    ASSERT_EQ(v.children.size(), 6u);  // the standing transition is not written
    const struct {
        std::size_t index;
        std::string_view name, type;
        double in, out, rate;
    } cases[] = {
        {1, "DipToBlack", "Custom_DipToBlack", 0, 12, 24},
        {3, "Wipe", "SMPTE_Wipe", 24, 0, 24},
        {5, "LumaFade", "Custom_LumaFade", 12.5, 12.5, 25},
    };
    for (const auto& c : cases) {
        const auto& t = std::get<OtioTransition>(v.children.at(c.index));
        EXPECT_EQ(t.name, std::string(c.name));
        EXPECT_EQ(t.transition_type, std::string(c.type));
        EXPECT_EQ(t.in_offset, (RationalTime{"RationalTime.1", c.in, c.rate})) << c.name;
        EXPECT_EQ(t.out_offset, (RationalTime{"RationalTime.1", c.out, c.rate})) << c.name;
    }
    EXPECT_TRUE(e.report.warnings.empty());
}

TEST(OtioExport, OutBeforeInIsWrittenWithZeroDurationAndWarned) {
    const Exported e = exported(parse("track V { clip @a { in: 3s out: 1s } clip @b { in: 0s out: 1s } }"));
    const OtioTrack& v = e.timeline.tracks.children.at(0);
    EXPECT_EQ(clip_at(v, 0).source_range->duration.value, 0.0);
    EXPECT_EQ(e.report.warnings,
              std::vector<std::string>{"Clip 'a': out point lies before in point, exported with zero duration"});
    ASSERT_EQ(v.children.size(), 2u);  // the position did not move back: no gap
}

TEST(OtioExport, TimesJsonCannotHoldFailTheExport) {
    TavikFile file;
    file.project = ast::ProjectBlock{};
    file.project->fps = std::numeric_limits<double>::quiet_NaN();
    auto out = export_otio(file);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, error::Kind::Interchange);
    EXPECT_TRUE(out.error().message.starts_with("OTIO JSON serialize error: ")) << out.error().message;

    TavikFile timecode = parse("track V { clip @a { in: 00:00:01:00@25 } }");
    ASSERT_TRUE(std::get<ClipNode>(timecode.tracks[0].items[0].item).in->timecode);
    std::get<ClipNode>(timecode.tracks[0].items[0].item).in->timecode->fps = 1e12;
    EXPECT_FALSE(export_otio(timecode));
}

TEST(OtioImport, TimesToDurations) {
    const struct {
        double value, rate;
        std::optional<ast::Timecode> timecode;
        ast::Time seconds;
    } cases[] = {
        {37, 25, ast::Timecode{0, 0, 1, 12, 25}, ast::Time::from_rational(37, 25)},
        // Exact: frame 100 at 29.97 is 100/29.97 s, not 3 s plus 10 frames.
        {100, 29.97, ast::Timecode{0, 0, 3, 10, 29.97}, ast::Time::from_rational(10000, 2997)},
        // 3/24 s lies half-way between two ticks: kept exact, off the grid.
        {86400 * 24 + 24 * 61 + 3, 24, ast::Timecode{24, 1, 1, 3, 24}, ast::Time::from_rational(2075067, 24)},
        {-5, 24, ast::Timecode{0, 0, 0, 0, 24}, ast::Time{}},
        {1, 0.4, std::nullopt, ast::Time::from_rational(5, 2)},
        {7, 0, std::nullopt, ast::Time{}},
        {7, -24, std::nullopt, ast::Time{}},
    };
    for (const auto& c : cases) {
        auto d = rational_to_duration(RationalTime{"RationalTime.1", c.value, c.rate});
        ASSERT_TRUE(d) << c.value;
        EXPECT_EQ(d->timecode, c.timecode) << c.value << "@" << c.rate;
        EXPECT_EQ(d->time, c.seconds) << c.value << "@" << c.rate;
        EXPECT_FALSE(d->frame_count);
    }
    // Counts beyond what a timecode or the tick grid can hold are refused
    // (converting them would be undefined).
    for (const auto& [value, rate] : {std::pair{1e300, 24.0}, {1e19, 1.0}, {1.0, 1e10}, {1e300, 0.4}}) {
        auto d = rational_to_duration(RationalTime{"RationalTime.1", value, rate});
        ASSERT_FALSE(d) << value << "@" << rate;
        EXPECT_TRUE(d.error().message.starts_with("OTIO time out of range: ")) << d.error().message;
    }
}

TEST(OtioImport, DocumentStructure) {
    const OtioImport in = imported(R"({
  "global_start_time": {"value": 86400, "rate": 24},
  "metadata": {"width": 1920, "height": 1080.0},
  "tracks": {"children": [
    {"name": "V1", "kind": "Audio", "children": [
      {"OTIO_SCHEMA": "Transition.1"},
      {"OTIO_SCHEMA": "Clip.1", "name": "My Shot.mov", "enabled": false,
       "media_reference": {"target_url": "file:///m/a.mov"},
       "source_range": {"start_time": {"value": 37, "rate": 25}, "duration": {"value": 48, "rate": 24}},
       "markers": [{}, {}]},
      {"OTIO_SCHEMA": "Gap.1"},
      {"OTIO_SCHEMA": "Gap.1", "source_range": {"start_time": {"value": 0, "rate": 24}, "duration": {"value": 48, "rate": 24}}},
      {"OTIO_SCHEMA": "Transition.1", "in_offset": {"value": 12, "rate": 24}, "out_offset": {"value": 0.5, "rate": 1}},
      {"OTIO_SCHEMA": "Clip.2", "name": "Other", "media_references": {"DEFAULT_MEDIA": {"target_url": "file:///m/a.mov"}},
       "effects": [{"name": "Blur"}, {"effect_name": "x"}, {"name": "Glow"}]},
      {"OTIO_SCHEMA": "Clip.1", "name": "My Shot.mov", "media_reference": {"target_url": "/m/b.mov"}},
      {"OTIO_SCHEMA": "Transition.1"},
      {"OTIO_SCHEMA": "Clip.1", "media_reference": {"target_url": 3}}
    ], "markers": [{}, {"name": "M", "marked_range": {"start_time": {"value": 48, "rate": 24}, "duration": {"value": 5, "rate": 24}}}]},
    {}
  ]}
})");
    const TavikFile& f = in.file;
    ASSERT_TRUE(f.project);
    EXPECT_EQ(f.project->fps, 24.0);
    EXPECT_EQ(f.project->width, 1920u);
    EXPECT_FALSE(f.project->height);
    ASSERT_EQ(f.assets.size(), 3u);
    EXPECT_EQ(f.assets[0].name, "My_Shot_mov");
    EXPECT_EQ(f.assets[0].asset_type, ast::AssetType::Audio);  // made on an audio track
    EXPECT_EQ(f.assets[2].name, "unnamed");  // no file: offline
    EXPECT_EQ(f.assets[2].file, "");
    // The transition before the first clip is that clip's way in.
    ASSERT_EQ(in.leading_transitions.size(), 2u);
    EXPECT_EQ(in.leading_transitions[0]->duration.time, ast::Time::from_rational(1, 1));
    EXPECT_EQ(in.track_kinds, (std::vector<std::string>{"Audio", "Video"}));
    ASSERT_EQ(in.markers.size(), 2u);  // the track's markers are the sequence's
    EXPECT_EQ(in.markers[1].at, ast::Time::from_rational(2, 1));
    EXPECT_EQ(in.markers[1].duration, ast::Time::from_rational(5, 24));
    EXPECT_EQ(f.assets[0].file, "file:///m/a.mov");
    EXPECT_EQ(f.assets[0].description, "My Shot.mov");
    EXPECT_EQ(f.assets[1].name, "My_Shot_mov_2");  // same name, other location
    ASSERT_EQ(f.tracks.size(), 2u);
    EXPECT_EQ(f.tracks[0].name, "V1");
    EXPECT_EQ(f.tracks[1].name, "");
    const auto clips = clips_of(f.tracks[0]);
    ASSERT_EQ(clips.size(), 4u);
    const ClipNode& first = *clips[0];
    EXPECT_EQ(first.asset, "My_Shot_mov");
    EXPECT_EQ(first.id, "My Shot.mov");
    EXPECT_EQ(first.enabled, false);
    EXPECT_FALSE(first.timeline_in);
    EXPECT_EQ(first.in->time, ast::Time::from_rational(37, 25));
    // 48 frames at 24 are two seconds, whatever the start's rate.
    EXPECT_EQ(first.out->time, ast::Time::from_rational(37 + 50, 25));
    EXPECT_EQ(first.out->timecode, (ast::Timecode{0, 0, 3, 12, 25}));
    // 12@24 + 0.5@1 is one second at the in-offset's rate.
    ASSERT_TRUE(first.transition);
    EXPECT_EQ(first.transition->transition_type, ast::TransitionType::Dissolve);
    EXPECT_EQ(first.transition->align, ast::TransitionAlign::Start);
    EXPECT_EQ(first.transition->duration.time, ast::Time::from_rational(1, 1));
    EXPECT_EQ(first.transition->duration.timecode, (ast::Timecode{0, 0, 1, 0, 24}));
    const ClipNode& other = *clips[1];
    EXPECT_EQ(other.asset, "My_Shot_mov");  // a location seen before keeps its asset
    EXPECT_EQ(other.timeline_in->time, ast::Time::from_rational(4, 1));
    EXPECT_EQ(other.timeline_in->timecode, (ast::Timecode{0, 0, 4, 0, 24}));
    EXPECT_EQ(clips[2]->asset, "My_Shot_mov_2");
    EXPECT_EQ(clips[2]->transition->duration.time, ast::Time::from_rational(1, 1));
    EXPECT_EQ(clips[3]->asset, "unnamed");
    EXPECT_FALSE(clips[3]->id);
    const auto& gap = std::get<ast::GapNode>(f.tracks[0].items.at(1).item);
    EXPECT_EQ(gap.duration.time, ast::Time::from_rational(2, 1));
    EXPECT_FALSE(gap.duration.timecode);
    const auto& m0 = std::get<ast::MarkerNode>(f.tracks[0].items.at(f.tracks[0].items.size() - 2).item);
    EXPECT_EQ(m0.at.time, ast::Time{});
    EXPECT_EQ(m0.label, "");
    EXPECT_EQ(m0.marker_type, ast::MarkerType::Comment);
    const auto& m1 = std::get<ast::MarkerNode>(f.tracks[0].items.back().item);
    EXPECT_EQ(m1.at.time, ast::Time::from_rational(2, 1));
    EXPECT_EQ(m1.label, "M");
    EXPECT_EQ(in.report.warnings,
              (std::vector<std::string>{
                  "Clip 'My Shot.mov': 2 marker(s) on clip level not imported (TavikLang markers are track-level)",
                  "Clip 'Other': no source range and no available range; imported without in and out points",
                  "Clip 'My Shot.mov': no source range and no available range; imported without in and out points",
                  "Clip 'unnamed': media reference without a file, imported as an offline clip",
                  "Clip 'unnamed': no source range and no available range; imported without in and out points"}));
    EXPECT_EQ(in.report.dropped, (std::vector<std::string>{"Clip 'Other': unknown OTIO effect 'Blur' dropped",
                                                           "Clip 'Other': unknown OTIO effect 'Glow' dropped"}));
}

TEST(OtioImport, DefaultsAndBadMetadata) {
    const OtioImport in = imported(R"({"tracks": {"children": [{"children": [
      {"OTIO_SCHEMA": "Clip.1", "name": "c", "metadata": {"taviklang": {
         "effects": {"type": "Blur"}, "blend": "NoSuchMode", "opacity": {"Static": 0.5}}}}]}]},
      "metadata": {"width": -1, "height": "1080"}})");
    EXPECT_EQ(in.file.project->fps, 30.0);
    EXPECT_FALSE(in.file.project->width);
    EXPECT_FALSE(in.file.project->height);
    const ClipNode& c = *clips_of(in.file.tracks.at(0)).at(0);
    EXPECT_TRUE(c.effects.empty());
    EXPECT_FALSE(c.blend);
    EXPECT_EQ(c.opacity, ast::AnimatableValue<double>::fixed(0.5));
    ASSERT_EQ(in.report.warnings.size(), 4u);
    EXPECT_EQ(in.report.warnings[0], "Clip 'c': no media reference, imported as an offline clip");
    EXPECT_EQ(in.report.warnings[1],
              "Clip 'c': no source range and no available range; imported without in and out points");
    EXPECT_TRUE(in.report.warnings[2].starts_with("Clip 'c': failed to restore 'effects' from metadata: invalid type: map"))
        << in.report.warnings[2];
    EXPECT_TRUE(in.report.warnings[3].starts_with("Clip 'c': failed to restore 'blend' from metadata: unknown variant"))
        << in.report.warnings[3];
}

TEST(OtioImport, ParseErrorsCarryTheirPrefix) {
    auto in = import_otio("not json");
    ASSERT_FALSE(in);
    EXPECT_EQ(in.error().to_string(), "Interchange error: OTIO JSON parse error: expected ident at line 1 column 2");
}

// Our export read back: the structure, and the settings the metadata carries.
TEST(OtioRoundTrip, SettingsComeBackFromMetadata) {
    const TavikFile original = parse(R"(project { fps: 24 width: 1280 height: 720 }
asset shot { file: "/m/shot.mov" }
track V1 {
    clip @shot {
        in: 1s out: 3s
        opacity: 0.75
        blend: multiply
        color { brightness: 10 exposure: -1.5 }
        audio { volume: 0.8 mute: true eq { low: -3 } }
        blur { radius: 12 }
        glow { intensity: 1 }
        mask { type: rectangle x: 10% width: 200 }
        transition { type: dissolve align: start duration: 12f@24 }
    }
    gap { duration: 1s }
    clip @shot { id: "second" in: 5s out: 6s }
}
)");
    auto out = export_otio(original);
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_TRUE(out->report.warnings.empty());
    const OtioImport back = imported(out->text);
    EXPECT_TRUE(back.report.warnings.empty()) << back.report.warnings[0];
    EXPECT_TRUE(back.report.dropped.empty());
    const TavikFile& f = back.file;
    EXPECT_EQ(f.project->fps, 24.0);
    EXPECT_EQ(f.project->width, 1280u);
    EXPECT_EQ(f.project->height, 720u);
    ASSERT_EQ(f.assets.size(), 1u);
    EXPECT_EQ(f.assets[0].name, "shot");
    EXPECT_EQ(f.assets[0].file, "/m/shot.mov");
    const auto before = clips_of(original.tracks.at(0));
    const auto after = clips_of(f.tracks.at(0));
    ASSERT_EQ(after.size(), 2u);
    const ClipNode& a = *before[0];
    const ClipNode& b = *after[0];
    EXPECT_EQ(b.asset, "shot");
    EXPECT_EQ(b.id, "shot");  // exported without id: its asset reference
    EXPECT_EQ(b.in, a.in);
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(b.opacity, a.opacity);
    EXPECT_EQ(b.blend, a.blend);
    EXPECT_EQ(b.color, a.color);
    EXPECT_EQ(b.audio, a.audio);
    EXPECT_EQ(b.effects, a.effects);
    EXPECT_EQ(b.effects.size(), 2u);
    EXPECT_EQ(b.masks, a.masks);
    ASSERT_TRUE(b.transition);
    EXPECT_EQ(b.transition->duration, a.transition->duration);
    EXPECT_EQ(after[1]->id, "second");
    EXPECT_EQ(after[1]->timeline_in->time, ast::Time::from_rational(3, 1));
    EXPECT_EQ(after[1]->in->time, ast::Time::from_rational(5, 1));
    EXPECT_EQ(after[1]->out->time, ast::Time::from_rational(6, 1));
    // Exporting the import again gives the same text.
    auto again = export_otio(f);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->text, out->text);
}

std::string sample(std::string_view name) {
    std::ifstream in(std::string(TAVIK_TEST_DATA_DIR) + "/interchange/otio/" + std::string(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

// Public sample documents of other tools.
TEST(OtioImport, PeerSamples) {
    const struct {
        std::string_view file;
        double fps;
        std::size_t tracks, clips, gaps, assets, clips_with_transition, warnings, dropped;
        std::string_view first_dropped;
    } cases[] = {
        // Without "global_start_time" the rate is that of the clips; clips
        // whose media is missing come in offline, one warning each.
        {"clip_example.otio", 24, 1, 1, 2, 1, 1, 1, 0, ""},
        {"effects.otio", 24, 19, 37, 23, 28, 1, 17, 170, "Clip 'Picchu_V7_310821_0003.png': unknown OTIO effect '' dropped"},
        {"multitrack.otio", 24, 3, 5, 7, 5, 0, 5, 0, ""},
        {"simple_cut.otio", 24, 1, 4, 0, 4, 0, 0, 0, ""},
        {"transition.otio", 24, 1, 4, 0, 4, 1, 0, 0, ""},
        // Stacks nested in a track keep their place as gaps; marker colours
        // written as objects are reported.
        {"nested_example.otio", 24, 1, 4, 3, 4, 0, 4, 3,
         "Track 'Top Level Track': nested stack 'Nested Stack 1' not imported, left as a gap of its length"},
        {"premiere_example.otio", 30, 8, 13, 14, 7, 2, 5, 2, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const OtioImport in = imported(sample(c.file));
        EXPECT_EQ(in.file.project->fps, c.fps);
        EXPECT_EQ(in.file.tracks.size(), c.tracks);
        std::size_t clips = 0, gaps = 0, transitions = 0;
        for (const auto& track : in.file.tracks) {
            for (const auto& item : track.items) {
                if (const auto* clip = std::get_if<ClipNode>(&item.item)) {
                    ++clips;
                    transitions += clip->transition ? 1 : 0;
                }
                gaps += std::holds_alternative<ast::GapNode>(item.item) ? 1 : 0;
            }
        }
        EXPECT_EQ(clips, c.clips);
        EXPECT_EQ(gaps, c.gaps);
        EXPECT_EQ(transitions, c.clips_with_transition);
        EXPECT_EQ(in.file.assets.size(), c.assets);
        EXPECT_EQ(in.report.warnings.size(), c.warnings);
        ASSERT_EQ(in.report.dropped.size(), c.dropped);
        if (!c.first_dropped.empty()) {
            EXPECT_EQ(in.report.dropped[0], c.first_dropped);
        }
        // What we import, we can write and read again with the same shape.
        auto out = export_otio(in.file);
        ASSERT_TRUE(out) << out.error().to_string();
        const OtioImport again = imported(out->text);
        EXPECT_EQ(again.file.tracks.size(), c.tracks);
        EXPECT_EQ(again.file.assets.size(), c.assets);
    }
}

}  // namespace
}  // namespace taviklang::interchange
