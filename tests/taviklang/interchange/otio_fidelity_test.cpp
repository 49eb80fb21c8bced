// OpenTimelineIO documents as OpenTimelineIO's own tools write and read
// them: what its reader needs of our export, the forms its writer uses that
// our reader must take (offline media, colour objects, nested stacks,
// non-finite numbers), exact time at broadcast rates, and round trips.

#include "taviklang/interchange/otio.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "taviklang/interchange/otio_types.hpp"
#include "taviklang/parser/parse.hpp"
#include "utils/json/value.hpp"

namespace taviklang::interchange::otio_fidelity {
namespace {

using ast::ClipNode;
using ast::Time;

std::string fixture(std::string_view name) {
    std::ifstream in(std::string(TAVIK_TEST_DATA_DIR) + "/interchange/otio/" + std::string(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_FALSE(text.str().empty()) << name;
    return text.str();
}

OtioImport import_of(std::string_view text) {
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

// What OpenTimelineIO's reader needs: every object of the document (outside
// free metadata) names its schema, metadata is an object, names are text,
// and every time has a finite value and rate.
void expect_strict(const nlohmann::json& v, const std::string& where) {
    if (v.is_array()) {
        for (std::size_t i = 0; i < v.size(); ++i) expect_strict(v[i], where + "[" + std::to_string(i) + "]");
        return;
    }
    if (!v.is_object()) return;
    const auto schema = v.find("OTIO_SCHEMA");
    ASSERT_TRUE(schema != v.end() && schema->is_string()) << where << " has no OTIO_SCHEMA: " << v.dump();
    const std::string name = schema->get<std::string>();
    if (name.starts_with("RationalTime")) {
        EXPECT_TRUE(v.contains("value") && v["value"].is_number()) << where << ": " << v.dump();
        EXPECT_TRUE(v.contains("rate") && v["rate"].is_number()) << where << ": " << v.dump();
        return;
    }
    if (!name.starts_with("TimeRange")) {
        EXPECT_TRUE(v.contains("metadata") && v["metadata"].is_object()) << where << " (" << name << ") metadata";
    }
    for (const auto& [key, member] : v.items()) {
        if (key == "metadata" || key == "OTIO_SCHEMA") continue;
        if (key == "name" || key == "color" || key == "comment" || key == "transition_type" || key == "kind") {
            EXPECT_TRUE(member.is_string()) << where << "." << key << " is " << member.dump();
            continue;
        }
        if (key == "media_references" && member.is_object()) {
            for (const auto& [ref_key, ref] : member.items()) expect_strict(ref, where + ".media_references." + ref_key);
            continue;
        }
        expect_strict(member, where + "." + key);
    }
}

void expect_strict_text(const std::string& text) {
    const nlohmann::json doc = nlohmann::json::parse(text);
    expect_strict(doc, "timeline");
}

// The options a sequence made from an import would hand back to the export.
OtioExportOptions options_of(const OtioImport& in) {
    OtioExportOptions options;
    options.timeline_name = in.timeline_name;
    if (in.file.project) options.fps = in.file.project->fps;
    options.track_kinds = in.track_kinds;
    options.leading_transitions = in.leading_transitions;
    options.markers = in.markers;
    return options;
}

std::string export_text(const ast::TavikFile& file, const OtioExportOptions& options = {}) {
    auto out = export_otio(file, options);
    EXPECT_TRUE(out) << out.error().to_string();
    return out ? out->text : std::string();
}

TEST(OtioFidelity, ExportIsWhatOpenTimelineIoReads) {
    auto file = parser::parse(R"(project { fps: 24 }
asset shot { file: "/m/shot.mov" }
asset song { type: audio file: "/m/song.wav" }
track {
    clip @shot { id: "0b5a3c1e-8f1d-4c3b-9a61-2f1e7a9d4c10" in: 1s out: 2s
                 transition { type: wipe duration: 12f@24 } }
    gap { duration: 1s }
    clip @shot { id: "Opening" in: 0s out: 1s }
    marker { at: 1s label: "note" }
}
track Music { clip @song { in: 0s out: 3s } }
)");
    ASSERT_TRUE(file) << file.error().to_string();
    OtioExportOptions options;
    options.timeline_name = "Main cut";
    options.markers.push_back({Time::from_rational(1, 2), std::nullopt, "half", "#00ff00", "look"});
    const std::string text = export_text(*file, options);
    expect_strict_text(text);
    auto back = read_document(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->name, "Main cut");
    const OtioTrack& v = back->tracks.children.at(0);
    // A UUID means nothing to another editor: the clip is named after its media.
    EXPECT_EQ(std::get<OtioClip>(v.children.at(0)).name, "shot");
    EXPECT_EQ(std::get<OtioClip>(v.children.at(3)).name, "Opening");
    EXPECT_EQ(back->tracks.children.at(1).kind, "Audio");
    ASSERT_EQ(back->tracks.markers.size(), 1u);
    EXPECT_EQ(back->tracks.markers[0].color, "GREEN");
    EXPECT_EQ(back->tracks.markers[0].comment, "look");
    EXPECT_EQ(back->tracks.markers[0].marked_range->start_time.value, 12.0);
    EXPECT_EQ(text.find("\"metadata\": null"), std::string::npos) << text;
}

TEST(OtioFidelity, ClipsWithoutAFileComeInOffline) {
    const OtioImport in = import_of(fixture("offline_media.otio"));
    const auto clips = clips_of(in.file.tracks.at(0));
    ASSERT_EQ(clips.size(), 5u);
    const struct {
        std::string_view asset, file;
        Time in, out, at;
    } cases[] = {
        {"lost_shot", "", Time{}, Time::from_rational(2, 1), Time{}},
        {"bars", "", Time{}, Time::from_rational(1, 1), Time::from_rational(2, 1)},
        {"bare", "", Time{}, Time::from_rational(1, 2), Time::from_rational(3, 1)},
        // No source range: all the media has, not one frame.
        {"whole_file", "file:///media/whole.mov", Time::from_rational(10, 24), Time::from_rational(106, 24),
         Time::from_rational(7, 2)},
        {"after", "file:///media/after.mov", Time{}, Time::from_rational(1, 1), Time::from_rational(15, 2)},
    };
    for (std::size_t i = 0; i < clips.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(std::string(c.asset));
        EXPECT_EQ(clips[i]->asset, c.asset);
        const auto asset = std::find_if(in.file.assets.begin(), in.file.assets.end(),
                                        [&](const ast::AssetBlock& a) { return a.name == c.asset; });
        ASSERT_NE(asset, in.file.assets.end());
        EXPECT_EQ(asset->file, c.file);
        EXPECT_EQ(clips[i]->in->time, c.in);
        EXPECT_EQ(clips[i]->out->time, c.out);
        EXPECT_EQ(clips[i]->timeline_in ? clips[i]->timeline_in->time : Time{}, c.at);
    }
    EXPECT_EQ(in.report.warnings,
              (std::vector<std::string>{
                  "Clip 'lost shot': media reference 'MissingReference.1', imported as an offline clip",
                  "Clip 'bars': generated media 'SMPTEBars' has no file, imported as an offline clip",
                  "Clip 'bare': no media reference, imported as an offline clip"}));
    EXPECT_EQ(in.timeline_name, "Offline media");
}

TEST(OtioFidelity, NewerWriterFormsAreReportedNotRefused) {
    // The JSON layer itself refuses the bare words, with a message, not a crash.
    auto strict = tavik::json::from_text<nlohmann::json>(R"({"a": NaN})");
    EXPECT_FALSE(strict);
    std::size_t words = 0;
    auto read = read_document(fixture("newer_writer.otio"), &words);
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(words, 6u);
    EXPECT_TRUE((*read->metadata)["tool"]["peak"].is_null());
    EXPECT_EQ((*read->metadata)["tool"]["label"], "NaN Inf");  // text is left alone

    const OtioImport in = import_of(fixture("newer_writer.otio"));
    const auto& items = in.file.tracks.at(0).items;
    ASSERT_EQ(items.size(), 2u);
    // The nested stack keeps its place as a gap of its length.
    EXPECT_EQ(std::get<ast::GapNode>(items[0].item).duration.time, Time::from_rational(3, 2));
    EXPECT_EQ(std::get<ClipNode>(items[1].item).timeline_in->time, Time::from_rational(3, 2));
    EXPECT_EQ(in.report.warnings,
              (std::vector<std::string>{"6 non-finite number(s) (NaN or infinity) read as null",
                                        "Marker 'object colour': colour given as an object not imported (marked red)"}));
    EXPECT_EQ(in.report.dropped, std::vector<std::string>{
                                     "Track 'V1': nested stack 'compound' not imported, left as a gap of its length"});
    ASSERT_EQ(in.markers.size(), 1u);
    EXPECT_EQ(in.markers[0].at, Time::from_rational(1, 1));
    EXPECT_EQ(in.markers[0].color, "#ff0000");

    // A non-finite time is still refused, with a clear message.
    auto bad = import_otio(R"({"tracks": {}, "global_start_time": {"value": NaN, "rate": 24}})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "OTIO JSON parse error: invalid type: null, expected f64 at line 1 column 50");
}

TEST(OtioFidelity, TimeIsExactAtBroadcastRates) {
    const double ntsc24 = 24000.0 / 1001.0;
    const struct {
        double value, rate;
        Time time;
    } cases[] = {
        {1000, 23.976, Time::from_rational(1000 * 1000, 23976)},
        {1000, ntsc24, Time::from_rational(1000 * 1001, 24000)},
        {100, 29.97, Time::from_rational(100 * 100, 2997)},
        {1001, 30000.0 / 1001.0, Time::from_rational(1001 * 1001, 30000)},
        {0.5, 24, Time::from_rational(1, 48)},
        {2075067, 24, Time::from_rational(2075067, 24)},
    };
    for (const auto& c : cases) {
        auto d = rational_to_duration(RationalTime{"RationalTime.1", c.value, c.rate});
        ASSERT_TRUE(d) << c.value << "@" << c.rate;
        EXPECT_EQ(d->time, c.time) << c.value << "@" << c.rate;
    }
    // Written at the rate's own double, each count a whole number of frames,
    // also for a time the tick grid had rounded.
    ast::TavikFile file;
    file.project = ast::ProjectBlock{};
    file.project->fps = ntsc24;
    ast::TrackBlock track;
    ClipNode exact;
    exact.in = ast::Duration::from_rational(3 * 1001, 24000);
    exact.out = ast::Duration::from_rational(6 * 1001, 24000);
    ClipNode ticked;
    ticked.in = ast::Duration::from_secs(1000 * 1001 / 24000.0);
    ticked.out = ast::Duration::from_secs(1003 * 1001 / 24000.0);
    track.items = {ast::TrackItem{exact}, ast::TrackItem{ticked}};
    file.tracks.push_back(track);
    const std::string text = export_text(file);
    EXPECT_NE(text.find("\"rate\": 23.976023976023978"), std::string::npos) << text;
    auto back = read_document(text);
    ASSERT_TRUE(back);
    const OtioTrack& t = back->tracks.children.at(0);
    EXPECT_EQ(std::get<OtioClip>(t.children.at(0)).source_range->start_time.value, 3.0);
    EXPECT_EQ(std::get<OtioClip>(t.children.at(0)).source_range->duration.value, 3.0);
    EXPECT_EQ(std::get<OtioClip>(t.children.at(1)).source_range->start_time.value, 1000.0);
    EXPECT_EQ(std::get<OtioClip>(t.children.at(1)).source_range->duration.value, 3.0);
}

TEST(OtioFidelity, KindsRatesLeadingTransitionsAndMarkers) {
    const OtioImport in = import_of(fixture("ntsc_kinds.otio"));
    // No "global_start_time": the rate of its clips, not 30.
    EXPECT_EQ(in.file.project->fps, 24000.0 / 1001.0);
    EXPECT_EQ(in.track_kinds, (std::vector<std::string>{"Audio", "Video"}));
    ASSERT_EQ(in.leading_transitions.size(), 2u);
    ASSERT_TRUE(in.leading_transitions[0]);
    EXPECT_EQ(in.leading_transitions[0]->duration.time, Time::from_rational(12 * 1001, 24000));
    EXPECT_FALSE(in.leading_transitions[1]);
    ASSERT_EQ(in.markers.size(), 1u);
    EXPECT_EQ(in.markers[0].at, Time::from_rational(1000 * 1001, 24000));
    EXPECT_EQ(in.markers[0].duration, Time::from_rational(24 * 1001, 24000));
    EXPECT_EQ(in.markers[0].color, "#0000ff");
    EXPECT_EQ(in.markers[0].comment, "check the cut");
    const auto song = clips_of(in.file.tracks.at(0)).at(0);
    EXPECT_EQ(song->in->time, Time::from_rational(1000 * 1001, 24000));
    EXPECT_EQ(song->out->time, Time::from_rational(2000 * 1001, 24000));
    ASSERT_EQ(in.file.assets.size(), 2u);
    EXPECT_EQ(in.file.assets[0].asset_type, ast::AssetType::Audio);  // made on an audio track
    const auto picture = clips_of(in.file.tracks.at(1)).at(0);
    EXPECT_EQ(picture->in->time, Time::from_rational(1000 * 1000, 23976));

    const std::string text = export_text(in.file, options_of(in));
    expect_strict_text(text);
    auto back = read_document(text);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->tracks.children.at(0).kind, "Audio");
    EXPECT_EQ(back->tracks.children.at(1).kind, "Video");  // named A1, but OpenTimelineIO says video
    const auto& lead = std::get<OtioTransition>(back->tracks.children.at(0).children.at(0));
    EXPECT_EQ(lead.out_offset->value, 12.0);
    const auto& picture_out = std::get<OtioClip>(back->tracks.children.at(1).children.at(0));
    EXPECT_EQ(picture_out.source_range->start_time.value, 1000.0);
    EXPECT_EQ(picture_out.source_range->start_time.rate, 23.976);
}

// Export, import, export: the second text is the first.
TEST(OtioFidelity, RoundTripsAreStable) {
    const std::string_view files[] = {"clip_example.otio", "effects.otio",       "multitrack.otio",
                                      "nested_example.otio", "premiere_example.otio", "simple_cut.otio",
                                      "transition.otio",   "offline_media.otio", "newer_writer.otio",
                                      "ntsc_kinds.otio"};
    for (const std::string_view name : files) {
        SCOPED_TRACE(std::string(name));
        const OtioImport first = import_of(fixture(name));
        const std::string once = export_text(first.file, options_of(first));
        expect_strict_text(once);
        const OtioImport second = import_of(once);
        const std::string twice = export_text(second.file, options_of(second));
        EXPECT_EQ(twice, once);
    }
}

// OpenTimelineIO's own reader, where this machine has it.
TEST(OtioFidelity, OpenTimelineIoReadsOurExport) {
    if (std::system("python3 -c 'import opentimelineio' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3 opentimelineio is not installed";
    }
    const OtioImport in = import_of(fixture("ntsc_kinds.otio"));
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("tavik-otio-" + std::to_string(::getpid()) + ".otio");
    std::ofstream(path, std::ios::binary) << export_text(in.file, options_of(in));
    const std::string command = "python3 -c 'import sys, opentimelineio as o; t = o.adapters.read_from_file(sys.argv[1]); "
                                "assert len(t.tracks) == 2' '" + path.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace taviklang::interchange::otio_fidelity
