#include "taviklang/interchange/xmeml/import.hpp"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "taviklang/interchange/xmeml/xmllint.hpp"
#include "taviklang/interchange/xmeml/export.hpp"

namespace taviklang::interchange::xmeml {
namespace {

std::string read_data(const std::string& name) {
    std::ifstream in(std::string(TAVIK_TEST_DATA_DIR) + "/interchange/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string time_text(const ast::Duration& d) {
    return std::to_string(d.time.num) + (d.time.den == 1 ? "" : "/" + std::to_string(d.time.den));
}

// One line per track and per item, fields in a fixed order, absent ones
// left out.
std::string describe(const ast::TavikFile& file) {
    std::ostringstream out;
    if (file.project) {
        const auto& p = *file.project;
        out << "project fps=" << p.fps.value_or(-1);
        if (p.width) out << " " << *p.width << "x" << p.height.value_or(0);
        if (p.sample_rate) out << " sr=" << *p.sample_rate;
        out << "\n";
    }
    for (const auto& a : file.assets) {
        out << "asset " << a.name << " " << ast::word(a.asset_type) << " '" << a.file << "' '"
            << a.description.value_or("") << "'";
        if (a.duration) out << " dur=" << time_text(*a.duration);
        if (a.fps) out << " fps=" << *a.fps;
        out << "\n";
    }
    for (const auto& t : file.tracks) {
        out << "track " << t.name;
        if (t.enabled) out << " enabled=" << *t.enabled;
        if (t.locked) out << " locked=" << *t.locked;
        out << "\n";
        for (const auto& item : t.items) {
            if (const auto* c = std::get_if<ast::ClipNode>(&item.item)) {
                out << "  clip @" << c->asset << " at=" << time_text(*c->timeline_in) << " in=" << time_text(*c->in)
                    << " out=" << time_text(*c->out);
                if (c->enabled) out << " enabled=" << *c->enabled;
                if (c->link) out << " link=" << *c->link;
                if (c->transition) {
                    out << " transition=" << ast::word(c->transition->transition_type) << "/"
                        << time_text(c->transition->duration) << "/" << ast::word(c->transition->align);
                }
                if (c->spatial && c->spatial->scale) {
                    const auto& s = *c->spatial->scale->static_value();
                    out << " scale=" << s.width.value << "%," << s.height.value << "%";
                }
                if (c->spatial && c->spatial->rotation) out << " rotation=" << *c->spatial->rotation->static_value();
                if (c->opacity) out << " opacity=" << *c->opacity->static_value();
                if (c->audio && c->audio->volume) out << " volume=" << *c->audio->volume->static_value();
                if (c->audio && c->audio->mute) out << " mute";
                out << "\n";
            } else if (const auto* m = std::get_if<ast::MarkerNode>(&item.item)) {
                out << "  marker '" << m->label << "' at=" << time_text(m->at);
                if (m->end) out << " end=" << time_text(*m->end);
                if (m->notes) out << " notes='" << *m->notes << "'";
                out << "\n";
            }
        }
    }
    return out.str();
}

std::string error_of(std::string_view text) {
    const auto result = import_xmeml(text);
    return result ? "imported" : result.error().to_string();
}

constexpr std::string_view kFixture = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE xmeml>
<xmeml version="4">
<project><children>
<sequence>
  <name>Main</name>
  <rate><timebase>25</timebase></rate>
  <media>
    <video>
      <format><samplecharacteristics><width>1280</width><height> 720 </height></samplecharacteristics></format>
      <track MZ.TrackName="Pictures">
        <clipitem id="clipitem-1">
          <name>one</name><start>0</start><end>-1</end><in>10</in>
          <file id="file-1"><name>Shot A</name><pathurl>file://localhost/m/a%20b.mov</pathurl>
            <rate><timebase>25</timebase></rate><duration>500</duration><media><video/><audio/></media></file>
          <link><linkclipref>clipitem-7</linkclipref></link><link><linkclipref>clipitem-3</linkclipref></link>
          <filter><effect><effectid>basic</effectid>
            <parameter><parameterid>scale</parameterid><value>50</value></parameter>
            <parameter><parameterid>rotation</parameterid><value>0</value></parameter>
            <parameter><parameterid>center</parameterid><value><horiz>0</horiz></value><keyframe/></parameter>
          </effect></filter>
          <filter><effect><name>Gaussian Blur</name><effectid>gblur</effectid></effect></filter>
          <filter/>
          <marker><in>1</in></marker><marker><in>2</in></marker>
        </clipitem>
        <transitionitem><start>100</start><end>120</end><effect><effectid>Cross Zoom</effectid></effect></transitionitem>
        <clipitem id="clipitem-2">
          <name>two</name><enabled>FALSE</enabled><start>-1</start><end>200</end><in>50</in>
          <file id="file-1"><pathurl>file://localhost/ignored.mov</pathurl></file>
          <link><linkclipref>clipitem-3</linkclipref></link>
          <filter><effect><effectid>opacity</effectid>
            <parameter><parameterid>opacity</parameterid><value>100</value></parameter></effect></filter>
        </clipitem>
        <clipitem><name>three</name><start>-1</start><duration>48</duration>
          <file id="file-9"><pathurl>file:///m/a%20b.mov</pathurl></file></clipitem>
        <clipitem><name>logo</name><start>200</start><end>250</end><in>30</in>
          <file id="file-2"><name>Shot A</name><pathurl>file://localhost/m/LOGO.PNG</pathurl></file></clipitem>
        <transitionitem><start>240</start><end>260</end><alignment>end-black</alignment>
          <rate><timebase>50</timebase></rate><effect><effectid>Slide Away</effectid></effect></transitionitem>
        <clipitem><name>gen</name><file id="file-3"><mediaSource>Slug</mediaSource></file></clipitem>
        <clipitem><name>off</name><file id="file-4"/></clipitem>
        <clipitem><name>nofile</name></clipitem>
        <clipitem><name>nest</name><sequence><name>inner</name></sequence></clipitem>
        <enabled>FALSE</enabled><locked>true</locked>
      </track>
    </video>
    <audio>
      <format><samplecharacteristics><samplerate>44100</samplerate></samplecharacteristics></format>
      <track currentExplodedTrackIndex="0" totalExplodedTrackCount="2">
        <clipitem id="clipitem-3"><name>one</name><start>0</start><end>110</end><in>10</in><file id="file-1"/>
          <link><linkclipref>clipitem-3</linkclipref></link><link><linkclipref>clipitem-7</linkclipref></link>
          <filter><effect><effectid>audiolevels</effectid>
            <parameter><parameterid>level</parameterid><value>0.5</value><keyframe/></parameter></effect></filter>
        </clipitem>
      </track>
      <track currentExplodedTrackIndex="1" totalExplodedTrackCount="2"><clipitem><name>x</name><file id="file-1"/></clipitem></track>
      <track currentExplodedTrackIndex="00" totalExplodedTrackCount="2"><clipitem><name>y</name></clipitem></track>
      <track><clipitem><name>music</name><start>0</start><end>25</end>
        <file><pathurl>file://localhost/m/song.wav</pathurl></file></clipitem></track>
    </audio>
  </media>
  <marker><name>m1</name><in>10</in><out>10</out></marker>
  <marker><name>m2</name><comment>c</comment><in>10</in><out>20</out></marker>
</sequence>
</children></project>
<sequence><name>Second</name><rate><timebase>30</timebase><ntsc>TRUE</ntsc></rate><marker><name>lost</name></marker></sequence>
</xmeml>
)";

TEST(XmemlImport, ReadsTracksClipsFilesAndMarkers) {
    const auto result = import_xmeml(kFixture);
    ASSERT_TRUE(result) << result.error().to_string();
    ASSERT_EQ(result->sequences.size(), 2u);
    EXPECT_EQ(result->sequences[0].name, "Main");
    EXPECT_EQ(describe(result->sequences[0].file),
              "project fps=25 1280x720 sr=44100\n"
              "asset Shot_A video '/m/a b.mov' 'Shot A' dur=20 fps=25\n"
              // Same display name, other file: numbered by the asset count.
              "asset Shot_A_2 image '/m/LOGO.PNG' 'Shot A'\n"
              "asset music audio '/m/song.wav' 'music'\n"
              "track Pictures enabled=0 locked=1\n"
              // Ends at the cut point of the transition after it (centre of 100..120).
              "  clip @Shot_A at=0 in=2/5 out=24/5 link=clipitem-3 transition=dissolve/4/5/center scale=50%,50% mute\n"
              // Starts at that cut point, its in point moved by the same 10 frames.
              "  clip @Shot_A at=22/5 in=12/5 out=6 enabled=0 link=clipitem-3 opacity=1 mute\n"
              "  clip @Shot_A at=0 in=0 out=48/25 mute\n"
              // An image ignores its in point.
              "  clip @Shot_A_2 at=8 in=0 out=2 transition=slide/2/5/end mute\n"
              "  marker 'm1' at=2/5\n"
              "  marker 'm2' at=2/5 end=4/5 notes='c'\n"
              "track A1\n"
              "  clip @Shot_A at=0 in=2/5 out=24/5 link=clipitem-3 volume=0.5\n"
              "track A2\n"
              "  clip @music at=0 in=0 out=1\n");
    EXPECT_EQ(result->sequences[1].name, "Second");
    EXPECT_EQ(describe(result->sequences[1].file), "project fps=29.97\n");
    EXPECT_EQ(result->sequences[1].file.project->fps, 30000.0 / 1001.0);
    EXPECT_EQ(result->report.warnings,
              (std::vector<std::string>{
                  // A clip of the syntax tree shows its source's name.
                  "Clip 'one': clip name not kept; the clip shows its source's name 'Shot A'",
                  "Transition 'Cross Zoom' has no TavikLang equivalent; using Dissolve",
                  "Clip 'one': Basic Motion center offset not imported",
                  "Clip 'one': Basic Motion keyframes flattened to a static value",
                  "Clip 'one': 2 clip-level marker(s) not imported (TavikLang markers are sequence-level)",
                  "Clip 'two': clip name not kept; the clip shows its source's name 'Shot A'",
                  "Clip 'three': start=-1 without a preceding transition; assuming 0",
                  "Clip 'three': clip name not kept; the clip shows its source's name 'Shot A'",
                  "Clip 'logo': clip name not kept; the clip shows its source's name 'Shot A'",
                  "Clip 'one': clip name not kept; the clip shows its source's name 'Shot A'",
                  "Clip 'one': Audio Levels keyframes flattened to a static value",
                  "Sequence 'Second': markers present but no tracks; markers dropped",
              }));
    EXPECT_EQ(result->report.dropped,
              (std::vector<std::string>{
                  "Clip 'one': filter 'Gaussian Blur' dropped (no TavikLang mapping)",
                  "Clip 'gen': Premiere generator 'Slug' dropped (no Tavik equivalent)",
                  "Clip 'off': file 'file-4' has no pathurl (offline media?); clip dropped",
                  "Clip 'nofile': no <file> reference (generator/matte?); dropped",
                  "Clip 'nest': nested sequence reference dropped (flatten it in Premiere before export)",
              }));
}

TEST(XmemlImport, FilesWithoutAnIdAreFoundByTheirPath) {
    const auto result = import_xmeml(R"(<xmeml><sequence><media><video><track>
        <clipitem><name>a</name><file><pathurl>file:///a.mov</pathurl></file></clipitem>
        <clipitem><name>b</name><file><pathurl>file:///b.mov</pathurl></file></clipitem>
        <clipitem><name>c</name><file><pathurl>file:///a.mov</pathurl></file></clipitem>
        <clipitem><name>d</name><file/></clipitem>
        </track></video></media></sequence></xmeml>)");
    ASSERT_TRUE(result);
    const auto& file = result->sequences[0].file;
    ASSERT_EQ(file.assets.size(), 2u);
    EXPECT_EQ(file.assets[1].file, "/b.mov");
    const auto asset_of = [&](std::size_t i) { return std::get<ast::ClipNode>(file.tracks[0].items[i].item).asset; };
    ASSERT_EQ(file.tracks[0].items.size(), 3u);
    EXPECT_EQ(asset_of(0), "a");
    EXPECT_EQ(asset_of(1), "b");
    EXPECT_EQ(asset_of(2), "a");
    EXPECT_EQ(result->report.dropped,
              std::vector<std::string>{"Clip 'd': file '' has no pathurl (offline media?); clip dropped"});
}

TEST(XmemlImport, ATakenNumberedNameIsNotReused) {
    // "a_3", then "a", then another "a": the asset count gives "a_3",
    // which is taken, so the count goes on to "a_4".
    const auto result = import_xmeml(R"(<xmeml><sequence><media><video><track>
        <clipitem><name>p</name><file id="1"><name>a_3</name><pathurl>/1</pathurl></file></clipitem>
        <clipitem><name>q</name><file id="2"><name>a</name><pathurl>/2</pathurl></file></clipitem>
        <clipitem><name>r</name><file id="3"><name>a</name><pathurl>/3</pathurl></file></clipitem>
        </track></video></media></sequence></xmeml>)");
    ASSERT_TRUE(result);
    std::vector<std::string> names;
    for (const auto& a : result->sequences[0].file.assets) names.push_back(a.name);
    EXPECT_EQ(names, (std::vector<std::string>{"a_3", "a", "a_4"}));
}

TEST(XmemlImport, RefusesWhatIsNoXmemlSequence) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"<fcpxml><sequence/></fcpxml>", "Interchange error: not an xmeml document (root element <fcpxml>)"},
        {"<ns:xmeml xmlns:ns='u'><ns:sequence/></ns:xmeml>", "imported"},
        {"<xmeml><clipitem><sequence/></clipitem><bin><sequence><sequence/></sequence></bin></xmeml>", "imported"},
        {"<xmeml><clipitem><sequence/></clipitem></xmeml>", "Interchange error: xmeml document contains no <sequence>"},
        {"<xmeml>\n  <sequence>\n</xmeml>",
         "Interchange error: xmeml parse error: Start-end tags mismatch at line 3 column 3"},
        {"", "Interchange error: xmeml parse error: No document element found at line 1 column 1"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(text), expected) << text;
    const auto nested = import_xmeml("<xmeml><bin><sequence><name>a</name><sequence/></sequence></bin></xmeml>");
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->sequences.size(), 1u);
}

TEST(XmemlImport, NumbersAndFlagsAreReadStrictly) {
    const auto fps_of = [](std::string_view rate) {
        const auto r = import_xmeml("<xmeml><sequence>" + std::string(rate) + "</sequence></xmeml>");
        return r ? r->sequences[0].file.project->fps.value_or(-1) : -2.0;
    };
    EXPECT_EQ(fps_of(""), 30);
    EXPECT_EQ(fps_of("<rate><timebase>30</timebase><ntsc> TRUE </ntsc></rate>"), 30000.0 / 1001.0);
    EXPECT_EQ(fps_of("<rate><timebase>30</timebase><ntsc>yes</ntsc></rate>"), 30);
    EXPECT_EQ(fps_of("<rate><timebase>+24</timebase></rate>"), 24);
    EXPECT_EQ(fps_of("<rate><timebase>inf</timebase></rate>"), 30);
    EXPECT_EQ(fps_of("<rate><timebase>nan</timebase></rate>"), 30);
    EXPECT_EQ(fps_of("<rate><timebase>1e999</timebase></rate>"), 30);
    EXPECT_EQ(fps_of("<rate><timebase>+-5</timebase></rate>"), 30);

    const auto start_of = [](std::string_view start) {
        const auto r = import_xmeml("<xmeml><sequence><rate><timebase>1</timebase></rate><media><video><track>"
                                    "<clipitem><start>" + std::string(start) +
                                    "</start><end>1</end><file id='f'><pathurl>/a</pathurl></file></clipitem>"
                                    "</track></video></media></sequence></xmeml>");
        return time_text(*std::get<ast::ClipNode>(r->sequences[0].file.tracks[0].items[0].item).timeline_in);
    };
    EXPECT_EQ(start_of(" 7 "), "7");
    EXPECT_EQ(start_of("+7"), "7");
    EXPECT_EQ(start_of("7.0"), "0");
    EXPECT_EQ(start_of("99999999999999999999"), "0");
    EXPECT_EQ(start_of("-3"), "0");  // no frames before zero
}

TEST(XmemlImport, PathUrlDecodesLikePythonUnquote) {
    const std::vector<std::string> urls = {
        "file://localhost/Users/a%20b/c.mov", "file:///tmp/x.mov", "/plain/%zz%", "%C3%A9", "%e9x", "a+b%2Bc",
        "file://localhostfoo", "FILE:///upper", "%2", "%41%4a%4A",
    };
    std::string args;
    for (const auto& u : urls) args += " " + tavik::test::shell_quote(u);
    const auto expected = tavik::test::shell_output(
        "python3 -c \"import sys, urllib.parse\n"
        "for u in sys.argv[1:]:\n"
        "    for p in ('file://localhost', 'file://'):\n"
        "        if u.startswith(p):\n"
        "            u = u[len(p):]\n"
        "            break\n"
        "    print(urllib.parse.unquote(u, errors='replace'))\"" + args);
    ASSERT_TRUE(expected);
    std::string got;
    for (const auto& u : urls) got += pathurl_to_path(u) + "\n";
    EXPECT_EQ(got, *expected);
    // A sign and one digit is a byte here, where Python keeps the text.
    EXPECT_EQ(pathurl_to_path("%+A"), "\n");
}

TEST(XmemlImport, HostileDocumentsAreInertAndBounded) {
    const auto started = std::chrono::steady_clock::now();
    // Billion laughs: the declared entities are never expanded.
    const std::string laughs = R"(<?xml version="1.0"?>
<!DOCTYPE xmeml [
 <!ENTITY lol "lol">
 <!ENTITY lol2 "&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;">
 <!ENTITY lol3 "&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;">
 <!ENTITY lol4 "&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;">
 <!ENTITY lol5 "&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;">
 <!ENTITY lol6 "&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;">
 <!ENTITY lol7 "&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;">
 <!ENTITY lol8 "&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;">
 <!ENTITY lol9 "&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;">
]>
<xmeml><sequence><name>&lol9;</name></sequence></xmeml>)";
    const auto laughed = import_xmeml(laughs);
    ASSERT_TRUE(laughed);
    EXPECT_EQ(laughed->sequences[0].name, "&lol9;");

    // An external entity naming a local file: the file is never read.
    tavik::test::ScratchDir dir("xmeml-xxe");
    const std::string secret = (dir.path() / "secret.txt").string();
    std::ofstream(secret) << "TOP-SECRET";
    const std::string xxe = "<?xml version=\"1.0\"?>\n<!DOCTYPE xmeml [ <!ENTITY x SYSTEM \"file://" + secret +
                            "\"> ]>\n<xmeml><sequence><name>&x;</name><media><video><track><clipitem><name>&x;</name>"
                            "<file id='f'><pathurl>&x;</pathurl></file></clipitem></track></video></media>"
                            "</sequence></xmeml>";
    const auto injected = import_xmeml(xxe);
    ASSERT_TRUE(injected);
    EXPECT_EQ(injected->sequences[0].name, "&x;");
    EXPECT_EQ(describe(injected->sequences[0].file).find("TOP-SECRET"), std::string::npos);

    // Deep nesting: walked without recursion, in the importer and in the
    // reader.
    std::string deep = "<xmeml><sequence><media><video><track><clipitem><name>deep</name>"
                       "<file id='f'><pathurl>/a</pathurl></file><filter><effect><effectid>basic</effectid>";
    constexpr int kDepth = 200000;
    for (int i = 0; i < kDepth; ++i) deep += "<p>";
    deep += "<keyframe/>";
    for (int i = 0; i < kDepth; ++i) deep += "</p>";
    deep += "</effect></filter></clipitem></track></video></media></sequence>";
    for (int i = 0; i < kDepth; ++i) deep += "<bin>";
    for (int i = 0; i < kDepth; ++i) deep += "</bin>";
    deep += "</xmeml>";
    const auto nested = import_xmeml(deep);
    ASSERT_TRUE(nested);
    EXPECT_EQ(nested->report.warnings,
              std::vector<std::string>{"Clip 'deep': Basic Motion keyframes flattened to a static value"});

    // Too large: refused before it is parsed.
    const std::string huge(kMaxXmemlBytes + 1, ' ');
    EXPECT_EQ(error_of(huge), "Interchange error: xmeml parse error: document of " +
                                  std::to_string(kMaxXmemlBytes + 1) + " bytes exceeds the limit of " +
                                  std::to_string(kMaxXmemlBytes) + " bytes");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

// The clips of a document as (file, timeline start, source in, source out),
// sorted: a round trip may regroup tracks, never move a frame.
std::vector<std::tuple<std::string, ast::Time, ast::Time, ast::Time>> clip_times(const ast::TavikFile& file) {
    std::vector<std::tuple<std::string, ast::Time, ast::Time, ast::Time>> out;
    for (const auto& track : file.tracks) {
        for (const auto& item : track.items) {
            const auto* c = std::get_if<ast::ClipNode>(&item.item);
            if (c == nullptr) continue;
            const auto asset = std::find_if(file.assets.begin(), file.assets.end(),
                                            [&](const ast::AssetBlock& a) { return a.name == c->asset; });
            out.emplace_back(asset->file, c->timeline_in->time, c->in->time, c->out->time);
        }
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        const auto key = [](const auto& t) {
            return std::tuple(std::get<0>(t), std::get<1>(t).to_seconds(), std::get<2>(t).to_seconds(),
                              std::get<3>(t).to_seconds());
        };
        return key(a) < key(b);
    });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

TEST(XmemlImport, PremiereSampleImportsAndSurvivesARoundTrip) {
    const auto first = import_xmeml(read_data("premiere_example.xml"));
    ASSERT_TRUE(first) << first.error().to_string();
    ASSERT_EQ(first->sequences.size(), 1u);
    const XmemlSequence& seq = first->sequences[0];
    EXPECT_EQ(seq.name, "sc01_sh010_layerA");
    std::vector<std::string> tracks;
    std::size_t clips = 0;
    for (const auto& t : seq.file.tracks) {
        tracks.push_back(t.name);
        for (const auto& item : t.items) clips += std::holds_alternative<ast::ClipNode>(item.item);
    }
    // Of each exploded stereo pair only the first track is read.
    EXPECT_EQ(tracks, (std::vector<std::string>{"V1", "V2", "V3", "V4", "A1", "A2", "A3", "A4"}));
    EXPECT_EQ(clips, 12u);
    EXPECT_EQ(seq.file.assets.size(), 6u);
    EXPECT_EQ(seq.file.assets[0].file, "/D:/media/sc01_sh010_anim.mov");
    std::size_t markers = 0;
    for (const auto& item : seq.file.tracks[0].items) markers += std::holds_alternative<ast::MarkerNode>(item.item);
    EXPECT_EQ(markers, 3u);
    EXPECT_EQ(first->report.warnings,
              (std::vector<std::string>{
                  "Clip 'sc01_sh030_anim.mov': 1 clip-level marker(s) not imported (TavikLang markers are "
                  "sequence-level)",
              }));
    const std::string nested =
        "Clip 'sc01_sh010_anim': nested sequence reference dropped (flatten it in Premiere before export)";
    EXPECT_EQ(first->report.dropped,
              (std::vector<std::string>{nested, "Clip 'test_title': Premiere generator 'Slug' dropped (no Tavik equivalent)",
                                        nested}));

    const auto exported = export_xmeml(seq.file, seq.name);
    ASSERT_TRUE(exported);
    EXPECT_TRUE(xmllint_accepts(exported->xml));
    const auto second = import_xmeml(exported->xml);
    ASSERT_TRUE(second) << second.error().to_string();
    ASSERT_EQ(second->sequences.size(), 1u);
    EXPECT_EQ(second->sequences[0].name, seq.name);
    EXPECT_EQ(second->sequences[0].file.project, seq.file.project);
    EXPECT_EQ(clip_times(second->sequences[0].file), clip_times(seq.file));
}

TEST(XmemlImport, SmallPeerSamples) {
    const auto just_track = import_xmeml(read_data("sample_just_track.xml"));
    ASSERT_TRUE(just_track);
    ASSERT_EQ(just_track->sequences.size(), 1u);
    EXPECT_EQ(describe(just_track->sequences[0].file), "project fps=30\n");
    const auto exported = export_xmeml(just_track->sequences[0].file, just_track->sequences[0].name);
    ASSERT_TRUE(exported);
    EXPECT_TRUE(xmllint_accepts(exported->xml));
    const auto again = import_xmeml(exported->xml);
    ASSERT_TRUE(again);
    EXPECT_EQ(describe(again->sequences[0].file), "project fps=30 1920x1080 sr=48000\n");
    EXPECT_EQ(again->sequences[0].name, "sc01_sh010_layerA");

    // A lone filter definition is no document of this format.
    EXPECT_EQ(error_of(read_data("premiere_example_filter.xml")),
              "Interchange error: not an xmeml document (root element <filter>)");
}

}  // namespace
}  // namespace taviklang::interchange::xmeml
