// The exporter's text is checked by peers: xmllint must accept every file,
// and python3's xml.etree reads back what a receiving editor would.
#include "taviklang/interchange/xmeml/export.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "taviklang/interchange/xmeml/xmllint.hpp"
#include "taviklang/parser/parse.hpp"

namespace taviklang::interchange::xmeml {
namespace {

using tavik::test::shell_output;
using tavik::test::shell_quote;

ast::TavikFile parsed(std::string_view text) {
    auto file = parser::parse(text);
    EXPECT_TRUE(file) << (file ? "" : file.error().to_string());
    return file ? std::move(*file) : ast::TavikFile{};
}

XmemlExport exported(std::string_view text, std::string_view name = "Edit") {
    auto out = export_xmeml(parsed(text), name);
    EXPECT_TRUE(out);
    return out ? std::move(*out) : XmemlExport{};
}

std::string write_scratch(const tavik::test::ScratchDir& dir, const std::string& name, const std::string& text) {
    const std::string path = (dir.path() / name).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// One line per clip item as python3 reads it: track kind and number, id,
// name, enabled, duration, rate, start, end, in, out, file id, pathurl (or
// "ref" for a repeated file), the linked ids.
const char* const kClipRows = R"PY(
import sys, xml.etree.ElementTree as ET
seq = ET.parse(sys.argv[1]).getroot().find('sequence')
def rate(e): return e.find('rate/timebase').text + ('N' if e.find('rate/ntsc').text == 'TRUE' else '')
print('seq', seq.find('name').text, seq.find('duration').text, rate(seq))
for kind in ('video', 'audio'):
    for n, track in enumerate(seq.findall('media/' + kind + '/track'), 1):
        print(kind[0].upper() + str(n), track.find('enabled').text, track.find('locked').text)
        for c in track.findall('clipitem'):
            f = c.find('file')
            url = f.find('pathurl')
            links = ','.join(l.find('linkclipref').text for l in c.findall('link'))
            print(' ', c.get('id'), c.find('name').text, c.find('enabled').text, c.find('duration').text, rate(c),
                  *(c.find(k).text for k in ('start', 'end', 'in', 'out')), f.get('id'),
                  url.text if url is not None else 'ref', links or '-')
for m in seq.findall('marker'):
    print('marker', m.find('name').text, m.find('comment').text, m.find('in').text, m.find('out').text)
)PY";

std::string clip_rows(const std::string& xml) {
    tavik::test::ScratchDir dir("xmeml-rows");
    const std::string script = write_scratch(dir, "rows.py", kClipRows);
    const std::string path = write_scratch(dir, "out.xml", xml);
    return shell_output("python3 " + shell_quote(script) + " " + shell_quote(path)).value_or("python3 failed");
}

TEST(XmemlExport, LaysClipsOutOnFramesAndGivesSoundAPartner) {
    const auto out = exported(R"(
project { fps: 25 }
asset cam { type: video file: "/media/cam a.mov" fps: 23.976 duration: 20s }
asset still { type: image file: "/media/logo.png" }
asset song { type: audio file: "/media/song.wav" }
asset open { type: video file: "clips/open.mov" }
track V1 {
    gap { duration: 2s }
    clip @cam { in: 1s out: 4s }
    clip @missing { in: 0s out: 5s }
    clip @still { out: 1s }
    clip @cam { timeline_in: 10s in: 0s out: 10s enabled: false }
    clip @open { }
}
track M {
    clip @song { in: 0s out: 2s }
    clip @cam { in: 0s out: 1s }
}
track V2 { locked: true clip @cam { in: 0s out: 1s mute: true } }
)");
    EXPECT_EQ(clip_rows(out.xml),
              "seq Edit 500 25\n"
              "V1 TRUE FALSE\n"
              // 3 s from a 23.976 source on a 25 sequence: 75 sequence frames.
              "  clipitem-1 cam TRUE 72 24N 50 125 24 96 file-1 file://localhost/media/cam%20a.mov clipitem-1,clipitem-8\n"
              "  clipitem-2 still TRUE 25 25 125 150 0 25 file-2 file://localhost/media/logo.png -\n"
              "  clipitem-3 cam FALSE 240 24N 250 500 0 240 file-1 ref clipitem-3,clipitem-9\n"
              // No out and no asset duration: no length.
              "  clipitem-4 open TRUE 0 25 500 500 0 0 file-3 file://localhost/clips/open.mov clipitem-4,clipitem-10\n"
              "V2 TRUE TRUE\n"
              "  clipitem-7 cam TRUE 24 24N 0 25 0 24 file-1 ref -\n"
              // The first clip decides: a video clip later on stays on this audio track.
              "A1 TRUE FALSE\n"
              "  clipitem-5 song TRUE 50 25 0 50 0 50 file-4 file://localhost/media/song.wav -\n"
              "  clipitem-6 cam TRUE 24 24N 50 75 0 24 file-1 ref -\n"
              "A2 TRUE FALSE\n"
              "  clipitem-8 cam TRUE 72 24N 50 125 24 96 file-1 ref clipitem-8,clipitem-1\n"
              "  clipitem-9 cam FALSE 240 24N 250 500 0 240 file-1 ref clipitem-9,clipitem-3\n"
              "  clipitem-10 open TRUE 0 25 500 500 0 0 file-3 ref clipitem-10,clipitem-4\n");
    EXPECT_EQ(out.report.dropped, std::vector<std::string>{"Clip 'missing': unknown asset reference; dropped"});
    EXPECT_TRUE(out.report.warnings.empty());
    EXPECT_TRUE(xmllint_accepts(out.xml));
}

TEST(XmemlExport, ReportsWhatItCannotCarryInOrder) {
    const auto out = exported(R"(
asset a { type: video file: "/a.mov" duration: 10s }
caption { [1s -> 2s] "hi" }
sequence Inner { }
track T {
    transition { type: wipe }
    clip @a {
        id: "shot"
        blur { radius: 3 }
        sharpen { amount: 1 }
        vignette { intensity: 0.5 }
        opacity { keyframes { [0s] 0.5 [1s] 1 } }
        speed: 2
        blend: multiply
        scale { width: 120% height: 80% }
        color { brightness: 0.2 }
    }
    clip @a { scale { width: 100 height: 100 } rotation { keyframes { [0s] 15 } } }
    clip @a { scale { keyframes { [0s] { width: 50%, height: 50% } } } audio { volume { keyframes { [0s] 0.5 } } } }
}
track "" { clip @a { scale { width: 150% height: 150% } rotation: 33.3 } }
)");
    EXPECT_EQ(out.report.warnings,
              (std::vector<std::string>{
                  "Nested sequence/multicam blocks are not exported to xmeml; only flat tracks are",
                  "Track 'T': standalone transition skipped (attach it to a clip)",
                  "Clip 'a': speed/retime not exported (timeline extent kept at 100%)",
                  "Clip 'a': non-uniform scale exported as uniform 120%",
                  "Clip 'a': opacity keyframes flattened to first value",
                  "Clip 'a': pixel-based scale not exported (xmeml Basic Motion is percent-based)",
                  "Clip 'a': rotation keyframes flattened to first value",
                  "Clip 'a': scale keyframes flattened to first value",
                  "Clip 'a': volume keyframes flattened to first value",
              }));
    EXPECT_EQ(out.report.dropped,
              (std::vector<std::string>{
                  "Caption blocks dropped \u2014 export captions separately (e.g. SRT) and re-attach in Premiere",
                  "Clip 'a': color adjustments dropped",
                  "Clip 'a': 3 effect(s) dropped",
                  "Clip 'a': blend/keying/matte/stabilize settings dropped",
              }));
    // The clip's id names the clip item; parameters are whole where they can be.
    EXPECT_NE(out.xml.find("\t\t\t\t\t\t<name>shot</name>\n"), std::string::npos);
    EXPECT_NE(out.xml.find("<parameterid>scale</parameterid>\n\t\t\t\t\t\t\t\t\t<name>Scale</name>\n"
                           "\t\t\t\t\t\t\t\t\t<value>150</value>"),
              std::string::npos);
    EXPECT_NE(out.xml.find("<value>33.3</value>"), std::string::npos);
    EXPECT_NE(out.xml.find("<parameterid>opacity</parameterid>\n\t\t\t\t\t\t\t\t\t<name>opacity</name>\n"
                           "\t\t\t\t\t\t\t\t\t<value>50</value>"),
              std::string::npos);
    // The keyframed volume went with the sound to the partner.
    EXPECT_NE(out.xml.find("<effectid>audiolevels</effectid>"), std::string::npos);
    EXPECT_TRUE(xmllint_accepts(out.xml));
}

TEST(XmemlExport, AnEmptyDocumentIsTheBareSequence) {
    const auto out = exported("", "Empty");
    EXPECT_EQ(out.xml,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE xmeml>\n"
              "<xmeml version=\"4\">\n"
              "\t<sequence id=\"sequence-1\">\n"
              "\t\t<name>Empty</name>\n"
              "\t\t<duration>0</duration>\n"
              "\t\t<rate>\n\t\t\t<timebase>30</timebase>\n\t\t\t<ntsc>FALSE</ntsc>\n\t\t</rate>\n"
              "\t\t<media>\n"
              "\t\t\t<video>\n"
              "\t\t\t\t<format>\n"
              "\t\t\t\t\t<samplecharacteristics>\n"
              "\t\t\t\t\t\t<rate>\n\t\t\t\t\t\t\t<timebase>30</timebase>\n\t\t\t\t\t\t\t<ntsc>FALSE</ntsc>\n"
              "\t\t\t\t\t\t</rate>\n"
              "\t\t\t\t\t\t<width>1920</width>\n"
              "\t\t\t\t\t\t<height>1080</height>\n"
              "\t\t\t\t\t\t<pixelaspectratio>square</pixelaspectratio>\n"
              "\t\t\t\t\t</samplecharacteristics>\n"
              "\t\t\t\t</format>\n"
              "\t\t\t</video>\n"
              "\t\t\t<audio>\n"
              "\t\t\t\t<format>\n"
              "\t\t\t\t\t<samplecharacteristics>\n"
              "\t\t\t\t\t\t<depth>16</depth>\n"
              "\t\t\t\t\t\t<samplerate>48000</samplerate>\n"
              "\t\t\t\t\t</samplecharacteristics>\n"
              "\t\t\t\t</format>\n"
              "\t\t\t</audio>\n"
              "\t\t</media>\n"
              "\t\t<timecode>\n"
              "\t\t\t<rate>\n\t\t\t\t<timebase>30</timebase>\n\t\t\t\t<ntsc>FALSE</ntsc>\n\t\t\t</rate>\n"
              "\t\t\t<string>00:00:00:00</string>\n"
              "\t\t\t<frame>0</frame>\n"
              "\t\t\t<displayformat>NDF</displayformat>\n"
              "\t\t</timecode>\n"
              "\t</sequence>\n"
              "</xmeml>\n");
}

TEST(XmemlExport, TransitionsFollowTheirClipAtTheSequenceRate) {
    const auto out = exported(R"(
project { fps: 29.97 }
asset a { type: audio file: "/a.wav" }
track A {
    clip @a { in: 0s out: 100f@29.97 transition { type: dissolve duration: 12f@29.97 align: center } }
    clip @a { timeline_in: 0s in: 0s out: 5f@29.97 transition { type: wipe duration: 10f@29.97 align: start } }
    clip @a { timeline_in: 0s in: 0s out: 4f@29.97 transition { type: slide duration: 10f@29.97 align: end } }
    clip @a { timeline_in: 0s in: 0s out: 4f@29.97 transition { type: dip_to_white duration: 0s align: end } }
}
)");
    const std::string rows = R"PY(
import sys, xml.etree.ElementTree as ET
seq = ET.parse(sys.argv[1]).getroot().find('sequence')
print(seq.find('timecode/displayformat').text, seq.find('timecode/rate/ntsc').text)
for t in seq.iter('transitionitem'):
    e = t.find('effect')
    print(t.find('rate/timebase').text, t.find('rate/ntsc').text, t.find('start').text, t.find('end').text,
          t.find('alignment').text, e.find('effectid').text, e.find('wipecode') is not None, e.find('mediatype').text)
)PY";
    tavik::test::ScratchDir dir("xmeml-transitions");
    const std::string script = write_scratch(dir, "t.py", rows);
    const std::string path = write_scratch(dir, "t.xml", out.xml);
    EXPECT_EQ(shell_output("python3 " + shell_quote(script) + " " + shell_quote(path)),
              std::optional<std::string>("DF TRUE\n"
                                         "30 TRUE 94 106 center Cross Dissolve False video\n"
                                         "30 TRUE 5 15 start Wipe True video\n"
                                         "30 TRUE 0 4 end Cross Dissolve False video\n"
                                         "30 TRUE 3 4 end Dip to White False video\n"));
    EXPECT_EQ(out.report.warnings,
              std::vector<std::string>{"Transition Slide has no Premiere equivalent; exported as Cross Dissolve"});
    EXPECT_TRUE(xmllint_accepts(out.xml));
}

TEST(XmemlExport, MarkersOfEveryTrackGoToTheSequence) {
    const auto out = exported(R"(
asset a { type: image file: "/a.png" }
track V { clip @a { out: 1s } marker { at: 10s end: 12s label: "first" notes: "n" } }
track W { marker { at: 4s label: "second" } }
)");
    const std::string rows = clip_rows(out.xml);
    EXPECT_NE(rows.find("marker first n 300 360\nmarker second None 120 -1\n"), std::string::npos) << rows;
}

TEST(XmemlExport, HostileNamesStayWellFormed) {
    const std::string hostile = "a&b <c> \"d\" 'e' \xC3\xA9\xE2\x80\x94 \x01\x02\x1F tab\tend";
    ast::TavikFile file;
    ast::AssetBlock asset;
    asset.name = "a";
    asset.description = hostile;
    asset.file = "/media/" + hostile + ".mov";
    file.assets.push_back(asset);
    ast::ClipNode clip;
    clip.asset = "a";
    clip.id = hostile;
    ast::TrackBlock track;
    track.name = hostile;
    track.items.push_back({clip});
    ast::MarkerNode marker;
    marker.label = hostile;
    marker.notes = hostile;
    track.items.push_back({marker});
    file.tracks.push_back(track);
    const auto out = export_xmeml(file, hostile);
    ASSERT_TRUE(out);
    ASSERT_TRUE(xmllint_accepts(out->xml)) << out->xml;

    // The control characters are gone, everything else reads back as it was.
    const std::string script = R"PY(
import sys, urllib.parse, xml.etree.ElementTree as ET
seq = ET.parse(sys.argv[1]).getroot().find('sequence')
f = seq.find('media/video/track/clipitem/file')
for text in (seq.find('name').text, seq.find('media/video/track/clipitem/name').text, f.find('name').text,
             seq.find('marker/name').text, seq.find('marker/comment').text,
             urllib.parse.unquote(f.find('pathurl').text[len('file://localhost'):])):
    print(text.encode('unicode_escape').decode())
)PY";
    tavik::test::ScratchDir dir("xmeml-hostile");
    const std::string rows = shell_output("python3 " + shell_quote(write_scratch(dir, "h.py", script)) + " " +
                                          shell_quote(write_scratch(dir, "h.xml", out->xml)))
                                 .value_or("python3 failed");
    const std::string kept = "a&b <c> \"d\" 'e' \\xe9\\u2014  tab\\tend";
    EXPECT_EQ(rows, kept + "\n" + kept + "\n" + kept + "\n" + kept + "\n" + kept + "\n" +
                        "/media/a&b <c> \"d\" 'e' \\xe9\\u2014 \\x01\\x02\\x1f tab\\tend.mov\n");
}

TEST(XmemlExport, XmlEscapeReplacesTheFiveAndDropsControls) {
    EXPECT_EQ(xml_escape("&<>\"'"), "&amp;&lt;&gt;&quot;&apos;");
    EXPECT_EQ(xml_escape(std::string("a\0b\x0B\x7F\t\n\r", 8)), "ab\x7F\t\n\r");
    EXPECT_EQ(xml_escape("\xC3\xA9"), "\xC3\xA9");
}

TEST(XmemlExport, PathUrlAgreesWithPythonQuote) {
    const std::vector<std::string> paths = {
        "/Users/a b/c.mov", "/media/caf\xC3\xA9.mov", "clips/a.mov", "", "/x%y?z#w&v=1+2",
        "C:\\media\\shot 1.mov", "/~user/-._/file", "/tab\there/\x01",
    };
    std::string args;
    for (const auto& p : paths) args += " " + shell_quote(p);
    const auto expected = shell_output(
        "python3 -c \"import sys, urllib.parse\n"
        "for p in sys.argv[1:]:\n"
        "    q = urllib.parse.quote(p, safe='/~')\n"
        "    print('file://localhost' + (q if q.startswith('/') else '/' + q))\"" + args);
    ASSERT_TRUE(expected);
    std::string got;
    for (const auto& p : paths) got += path_to_pathurl(p) + "\n";
    EXPECT_EQ(got, *expected);
}

TEST(XmemlExport, RatesRoundToATimebaseWithTheNtscFlag) {
    struct Case {
        double fps;
        std::uint32_t timebase;
        bool ntsc;
    };
    const Case cases[] = {{29.97, 30, true}, {23.976, 24, true}, {30000.0 / 1001.0, 30, true}, {25, 25, false},
                          {30, 30, false},   {59.94, 60, true},  {0, 0, true},  {0.2, 1, false},
                          {-5, 0, true},    {1e300, 4294967295u, false}};
    for (const Case& c : cases) {
        const XmemlRate r = rate_from_fps(c.fps);
        EXPECT_EQ(r.timebase, c.timebase) << c.fps;
        EXPECT_EQ(r.ntsc, c.ntsc) << c.fps;
    }
}

}  // namespace
}  // namespace taviklang::interchange::xmeml
