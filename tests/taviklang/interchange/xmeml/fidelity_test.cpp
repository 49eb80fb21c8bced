// What a file written by another editor keeps through tavik: one small
// fixture per fault that used to lose something, then every fixture and
// peer sample through import, export, xmllint and a second import.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "taviklang/interchange/xmeml/export.hpp"
#include "taviklang/interchange/xmeml/frames.hpp"
#include "taviklang/interchange/xmeml/import.hpp"
#include "taviklang/interchange/xmeml/xmllint.hpp"

// A namespace of its own: the test sources of this folder share one unit.
namespace taviklang::interchange::xmeml::fidelity {
namespace {

std::string read_data(const std::string& name) {
    std::ifstream in(std::string(TAVIK_TEST_DATA_DIR) + "/interchange/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const ast::AssetBlock* asset_of(const ast::TavikFile& file, const std::string& name) {
    for (const auto& a : file.assets) {
        if (a.name == name) return &a;
    }
    return nullptr;
}

// One line per track (its kind and name) and per clip: what the clip shows
// as its name, then its timeline extent and source range in whole frames,
// and the link group it shares with other clips (numbered in order of
// appearance, since the link texts are the writer's clip item ids).
std::string summary(const XmemlSequence& seq) {
    std::ostringstream out;
    const double fps = seq.file.project ? seq.file.project->fps.value_or(30) : 30;
    std::map<std::string, int> shared;
    for (const auto& track : seq.file.tracks) {
        for (const auto& item : track.items) {
            if (const auto* c = std::get_if<ast::ClipNode>(&item.item); c && c->link) ++shared[*c->link];
        }
    }
    std::map<std::string, int> groups;
    for (std::size_t t = 0; t < seq.file.tracks.size(); ++t) {
        const ast::TrackBlock& track = seq.file.tracks[t];
        const bool audio = t < seq.track_kinds.size() && seq.track_kinds[t] == XmemlTrackKind::Audio;
        out << (audio ? "audio " : "video ") << track.name << "\n";
        for (const auto& item : track.items) {
            const auto* c = std::get_if<ast::ClipNode>(&item.item);
            if (c == nullptr) continue;
            const std::int64_t at = frames_at(*c->timeline_in, fps);
            if (c->background) {
                out << "  matte " << *c->background << " " << at << "+" << frames_at(*c->out, fps);
                if (c->opacity) out << " opacity=" << *c->opacity->static_value();
                out << "\n";
                continue;
            }
            const ast::AssetBlock* a = asset_of(seq.file, c->asset);
            const double rate = a && a->fps ? *a->fps : fps;
            const std::int64_t in = frames_at(*c->in, rate);
            const std::int64_t out_frame = frames_at(*c->out, rate);
            out << "  " << (a && a->description ? *a->description : c->asset) << " " << at << "+"
                << frames_between(c->in->time, c->out->time, fps) << " src " << in << "-" << out_frame;
            if (c->link && shared[*c->link] > 1) {
                const auto [group, added] = groups.emplace(*c->link, static_cast<int>(groups.size()) + 1);
                out << " link#" << group->second;
            }
            out << "\n";
        }
    }
    return out.str();
}

// The clip items and generators of a written file as python3 reads them:
// per track its section and number, per item its tag, name, start, end, in
// and out, and a generator's colour.
const char* const kItemRows = R"PY(
import sys, xml.etree.ElementTree as ET
seq = ET.parse(sys.argv[1]).getroot().find('sequence')
for kind in ('video', 'audio'):
    for n, track in enumerate(seq.findall('media/' + kind + '/track'), 1):
        print(kind[0].upper() + str(n))
        for c in track:
            if c.tag not in ('clipitem', 'generatoritem'): continue
            row = [c.tag, c.find('name').text] + [c.find(k).text for k in ('start', 'end', 'in', 'out')]
            v = c.find('effect/parameter/value')
            if v is not None: row.append(','.join(v.find(k).text for k in ('red', 'green', 'blue', 'alpha')))
            print(' ', *row)
)PY";

std::string item_rows(const std::string& xml) {
    tavik::test::ScratchDir dir("xmeml-items");
    const std::string script = (dir.path() / "rows.py").string();
    const std::string path = (dir.path() / "out.xml").string();
    std::ofstream(script, std::ios::binary) << kItemRows;
    std::ofstream(path, std::ios::binary) << xml;
    return tavik::test::shell_output("python3 " + tavik::test::shell_quote(script) + " " +
                                     tavik::test::shell_quote(path))
        .value_or("python3 failed");
}

XmemlExportOptions options_of(const XmemlSequence& seq) { return XmemlExportOptions{seq.track_kinds}; }

struct FixtureCase {
    const char* file;
    const char* imported;  // summary()
    std::vector<std::string> warnings;
    std::vector<std::string> dropped;
    const char* written;  // item_rows() of the export
};

TEST(XmemlFidelity, EachFixtureImportsAndExportsWhatTheFileSays) {
    const FixtureCase cases[] = {
        // 3500 frames at 24000/1001 are 145.979 s, not the 145.834 s the
        // timecode reading 00:02:25:20 gives; the cut at 3499 and the marker
        // at 3500 come back on their frames.
        {"xmeml/ntsc_drift.xml",
         "video V1\n"
         "  long.mov 0+3499 src 0-3499\n"
         "  long.mov 3499+1 src 3499-3500\n",
         {},
         {},
         "V1\n"
         "  clipitem long.mov 0 3499 0 3499\n"
         "  clipitem long.mov 3499 3500 3499 3500\n"},
        // Kinds by section: a video track named like an audio track, a named
        // audio track playing a video file's sound, an empty audio track.
        // The video clip's sound is on the audio track: no second partner.
        {"xmeml/audio_tracks.xml",
         "video A2\n"
         "  shot.mov 0+50 src 0-50 link#1\n"
         "audio Dialogue\n"
         "  shot.mov 0+50 src 0-50 link#1\n"
         "audio V7\n",
         {},
         {},
         "V1\n"
         "  clipitem shot.mov 0 50 0 50\n"
         "A1\n"
         "  clipitem shot.mov 0 50 0 50\n"
         "A2\n"},
        {"xmeml/colour_matte.xml",
         "video V1\n"
         "  matte #ff8000 0+45 opacity=0.5\n"
         "  shot.mov 45+45 src 0-45\n"
         "audio A1\n",
         {},
         {"Clip 'Bars and Tone': generator 'BarsAndTone' dropped (no Tavik equivalent)",
          "Clip 'Stray': colour matte on an audio track dropped"},
         "V1\n"
         "  generatoritem Color 0 45 0 45 255,128,0,255\n"
         "  clipitem shot.mov 45 90 0 45\n"
         "A1\n"},
        {"xmeml/clip_names.xml",
         "video V1\n"
         "  Interview A.mov 0+25 src 0-25\n"
         "  Interview A.mov 25+25 src 100-125\n",
         {"Clip 'Best take': clip name not kept; the clip shows its source's name 'Interview A.mov'"},
         {},
         "V1\n"
         "  clipitem Interview A.mov 0 25 0 25\n"
         "  clipitem Interview A.mov 25 50 100 125\n"},
    };
    for (const FixtureCase& c : cases) {
        SCOPED_TRACE(c.file);
        const auto imported = import_xmeml(read_data(c.file));
        ASSERT_TRUE(imported) << imported.error().to_string();
        ASSERT_EQ(imported->sequences.size(), 1u);
        const XmemlSequence& seq = imported->sequences[0];
        EXPECT_EQ(summary(seq), c.imported);
        EXPECT_EQ(imported->report.warnings, c.warnings);
        EXPECT_EQ(imported->report.dropped, c.dropped);
        const auto written = export_xmeml(seq.file, seq.name, options_of(seq));
        ASSERT_TRUE(written);
        EXPECT_EQ(item_rows(written->xml), c.written);
        EXPECT_TRUE(written->report.warnings.empty());
        EXPECT_TRUE(written->report.dropped.empty());
    }
}

TEST(XmemlFidelity, NtscTimesAreExactFractionsOfTheFrame) {
    const auto imported = import_xmeml(read_data("xmeml/ntsc_drift.xml"));
    ASSERT_TRUE(imported);
    const ast::TavikFile& file = imported->sequences[0].file;
    EXPECT_EQ(file.project->fps, 24000.0 / 1001.0);
    const auto& second = std::get<ast::ClipNode>(file.tracks[0].items[1].item);
    EXPECT_EQ(second.timeline_in->time, ast::Time::from_rational(3499LL * 1001, 24000));
    EXPECT_EQ(second.out->time, ast::Time::from_rational(3500LL * 1001, 24000));
    const auto& marker = std::get<ast::MarkerNode>(file.tracks[0].items[2].item);
    EXPECT_EQ(marker.at.time, ast::Time::from_rational(3500LL * 1001, 24000));
}

TEST(XmemlFidelity, MattesAndAdjustmentLayersOfADocument) {
    ast::TavikFile file;
    file.project = ast::ProjectBlock{};
    file.project->fps = 25;
    ast::TrackBlock track;
    track.name = "V1";
    const auto matte = [](std::string colour, std::int64_t length) {
        ast::ClipNode c;
        c.background = std::move(colour);
        c.in = ast::Duration::from_rational(0, 1);
        c.out = ast::Duration::from_rational(length, 25);
        return ast::TrackItem{std::move(c)};
    };
    track.items = {matte("#0F0", 10), matte("teal", 5), ast::TrackItem{ast::ClipNode{}}, matte("#11223380", 1)};
    ast::TrackBlock sound;
    sound.name = "A1";
    sound.items = {matte("#000000", 3)};
    file.tracks = {track, sound};
    const auto written =
        export_xmeml(file, "M", XmemlExportOptions{{XmemlTrackKind::Video, XmemlTrackKind::Audio}});
    ASSERT_TRUE(written);
    EXPECT_TRUE(xmllint_accepts(written->xml));
    EXPECT_EQ(item_rows(written->xml),
              "V1\n"
              "  generatoritem Color 0 10 0 10 0,255,0,255\n"
              "  generatoritem Color 10 15 0 5 0,0,0,255\n"
              "  generatoritem Color 15 16 0 1 17,34,51,128\n"
              "A1\n");
    EXPECT_EQ(written->report.warnings, std::vector<std::string>{"Colour matte 'teal' not understood; exported as black"});
    EXPECT_EQ(written->report.dropped,
              (std::vector<std::string>{"Track 'V1': adjustment layer dropped (no xmeml equivalent)",
                                        "Track 'A1': colour matte on an audio track dropped"}));
}

// As the editor writes a picture and its sound: two clips with generated
// ids, each linking the other, the sound on an audio track.
TEST(XmemlFidelity, LinkedSoundIsNotDoubledAndClipsAreNotNamedByTheirIds) {
    ast::TavikFile file;
    file.project = ast::ProjectBlock{};
    file.project->fps = 25;
    ast::AssetBlock asset;
    asset.name = "cam";
    asset.description = "Cam 1.mov";
    asset.file = "/media/cam.mov";
    file.assets = {asset};
    const std::string picture_id = "6f0c3a52-0d3f-4d5e-9b43-1a2b3c4d5e6f";
    const std::string sound_id = "7a1d4b63-1e4a-4e6f-8c54-2b3c4d5e6f70";
    const auto clip = [](std::string id, std::string link) {
        ast::ClipNode c;
        c.asset = "cam";
        c.id = std::move(id);
        c.link = std::move(link);
        c.in = ast::Duration::from_rational(0, 1);
        c.out = ast::Duration::from_rational(2, 1);
        return ast::TrackItem{std::move(c)};
    };
    ast::TrackBlock video;
    video.name = "V1";
    video.items = {clip(picture_id, sound_id)};
    ast::TrackBlock audio;
    audio.name = "A1";
    audio.items = {clip(sound_id, picture_id)};
    file.tracks = {video, audio};
    const auto written =
        export_xmeml(file, "Linked", XmemlExportOptions{{XmemlTrackKind::Video, XmemlTrackKind::Audio}});
    ASSERT_TRUE(written);
    EXPECT_EQ(item_rows(written->xml),
              "V1\n"
              "  clipitem Cam 1.mov 0 50 0 50\n"
              "A1\n"
              "  clipitem Cam 1.mov 0 50 0 50\n");
    const auto back = import_xmeml(written->xml);
    ASSERT_TRUE(back);
    EXPECT_EQ(summary(back->sequences[0]),
              "video V1\n"
              "  Cam 1.mov 0+50 src 0-50 link#1\n"
              "audio A1\n"
              "  Cam 1.mov 0+50 src 0-50 link#1\n");
}

// Exact times of every clip, in track and item order.
std::vector<std::string> clip_times(const ast::TavikFile& file) {
    std::vector<std::string> out;
    const auto text = [](const std::optional<ast::Duration>& d) {
        return d ? std::to_string(d->time.num) + "/" + std::to_string(d->time.den) : std::string("-");
    };
    for (const auto& t : file.tracks) {
        for (const auto& item : t.items) {
            if (const auto* c = std::get_if<ast::ClipNode>(&item.item)) {
                out.push_back(text(c->timeline_in) + " " + text(c->in) + " " + text(c->out));
            }
        }
    }
    return out;
}

TEST(XmemlFidelity, EveryFileSurvivesARoundTrip) {
    const char* const files[] = {"xmeml/ntsc_drift.xml",  "xmeml/audio_tracks.xml", "xmeml/colour_matte.xml",
                                 "xmeml/clip_names.xml",  "premiere_example.xml",   "sample_just_track.xml"};
    for (const char* name : files) {
        SCOPED_TRACE(name);
        const auto first = import_xmeml(read_data(name));
        ASSERT_TRUE(first) << first.error().to_string();
        ASSERT_EQ(first->sequences.size(), 1u);
        const XmemlSequence& one = first->sequences[0];
        const auto written = export_xmeml(one.file, one.name, options_of(one));
        ASSERT_TRUE(written);
        EXPECT_TRUE(xmllint_accepts(written->xml));
        const auto second = import_xmeml(written->xml);
        ASSERT_TRUE(second) << second.error().to_string();
        ASSERT_EQ(second->sequences.size(), 1u);
        const XmemlSequence& two = second->sequences[0];
        EXPECT_EQ(two.name, one.name);
        EXPECT_EQ(two.track_kinds, one.track_kinds);
        EXPECT_EQ(summary(two), summary(one));
        EXPECT_EQ(clip_times(two.file), clip_times(one.file));
        // What the first import reported is not reported again: nothing
        // more is lost on the way back.
        EXPECT_TRUE(second->report.dropped.empty());
        // A second export writes the same file: round trips do not drift.
        const auto again = export_xmeml(two.file, two.name, options_of(two));
        ASSERT_TRUE(again);
        EXPECT_EQ(again->xml, written->xml);
    }
}

TEST(XmemlFidelity, PremiereSampleKeepsItsTrackKindsAndClipCount) {
    const auto imported = import_xmeml(read_data("premiere_example.xml"));
    ASSERT_TRUE(imported);
    const XmemlSequence& seq = imported->sequences[0];
    EXPECT_EQ(seq.track_kinds,
              (std::vector<XmemlTrackKind>{XmemlTrackKind::Video, XmemlTrackKind::Video, XmemlTrackKind::Video,
                                           XmemlTrackKind::Video, XmemlTrackKind::Audio, XmemlTrackKind::Audio,
                                           XmemlTrackKind::Audio, XmemlTrackKind::Audio}));
    const auto written = export_xmeml(seq.file, seq.name, options_of(seq));
    ASSERT_TRUE(written);
    // Four video and four audio tracks with the twelve clips imported, and
    // no audio partner for a video clip whose sound the audio tracks hold.
    const std::string rows = item_rows(written->xml);
    std::size_t clips = 0;
    for (std::size_t at = rows.find("clipitem"); at != std::string::npos; at = rows.find("clipitem", at + 1)) ++clips;
    EXPECT_EQ(clips, 12u);
    EXPECT_NE(rows.find("A4\n"), std::string::npos);
    EXPECT_EQ(rows.find("A5\n"), std::string::npos);
    EXPECT_EQ(rows.find("V5\n"), std::string::npos);
}

}  // namespace
}  // namespace taviklang::interchange::xmeml::fidelity
