// The XMEML commands through a dispatcher and a real registry of window
// sessions, with the bridge's own conversions and real files.

#include "commands/xmeml.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/project/media_reference.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/bridge/model_fixtures.hpp"
#include "src/commands/project/save_catalog_fixture.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "state/timeline_journal.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "taviklang/interchange/xmeml/export.hpp"
#include "types/project.hpp"
#include "utils/atomic_write.hpp"

namespace tavik::commands::xmeml {
namespace {

using json = nlohmann::json;
namespace fx = bridge::fixtures;
using types::Time;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string error(const std::string& code, const std::string& details) {
    return "error:" + json{{"code", code}, {"details", details}}.dump();
}

// A sequence of two clips of one movie and two markers, at 25 frames per
// second, as the active sequence; a second sequence beside it.
types::ProjectState sample_project() {
    types::ProjectState p;
    p.media_items = {fx::media(1, "a.mov")};
    types::Track video = fx::track(20, "V1",
                                   {fx::media_clip(10, p.media_items[0], Time{0, 1}, Time{2, 1}),
                                    fx::media_clip(11, p.media_items[0], Time{2, 1}, Time{5, 1})});
    for (auto& c : video.clips) c.visit([&](auto& r) { r.track_id = video.id; });
    types::Sequence edit = fx::sequence(30, "Main", 25, {video});
    edit.markers = {types::Marker{fx::uid(40), 10, "long", "#f44336", "note", 2.0},
                    types::Marker{fx::uid(41), 4, "point", "#4caf50", std::nullopt, std::nullopt}};
    p.sequences = {edit, fx::sequence(31, "Other", 24, {fx::track(21, "V1")})};
    p.active_sequence_id = p.sequences[0].id;
    p.project_settings.default_fps = 25;
    p.project_settings.default_sequence_width = 1920;
    p.project_settings.default_sequence_height = 1080;
    return p;
}

class XmemlCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_commands(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
    }
    void TearDown() override { project::media_reference::set_reference_one({}); }

    std::string call(std::string command, json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(std::move(command), std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    state::app::AppState& app_state() const { return sessions_->main()->state(); }
    void set_project(types::ProjectState value) {
        runtime::block_on([](state::app::AppState& s, types::ProjectState v) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            *project = std::move(v);
        }(app_state(), std::move(value)));
    }
    types::ProjectState project() const {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<types::ProjectState> {
            auto project = co_await s.project.project.read();
            co_return *project;
        }(app_state()));
    }
    std::string project_json() const {
        const types::ProjectState now = project();
        return types::project_answer_text(&now).value_or("unwritable");
    }
    static std::string json_of(const types::ProjectState& p) { return types::project_answer_text(&p).value_or("?"); }
    state::DirtyFiles::Marks marks() const { return runtime::block_on(app_state().project.dirty->marks()); }

    tavik::test::ScratchDir dir_{"xmeml-commands"};
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state("Open project"));
};

TEST_F(XmemlCommands, ExportWritesTheActiveSequenceWithItsMarkers) {
    set_project(sample_project());
    const auto path = dir_.path() / "new" / "folders" / "main.xml";
    EXPECT_EQ(call("export_xmeml_file", json{{"path", path.string()}}),
              "json:{\"sequence_names\":[\"Main\"],\"warnings\":[],\"dropped\":[]}");
    ASSERT_TRUE(tavik::test::shell_output("xmllint --noout " + tavik::test::shell_quote(path.string()) + " && echo ok"));
    const auto rows = tavik::test::shell_output(
        "python3 -c \"import sys, xml.etree.ElementTree as ET\n"
        "s = ET.parse(sys.argv[1]).getroot().find('sequence')\n"
        "print(s.find('name').text, s.find('duration').text, len(s.findall('media/video/track/clipitem')))\n"
        "for m in s.findall('marker'): print(m.find('name').text, m.find('in').text, m.find('out').text)\" " +
        tavik::test::shell_quote(path.string()));
    EXPECT_EQ(rows, std::optional<std::string>("Main 125 2\nlong 250 300\npoint 100 -1\n"));
    // The project itself is not changed by an export.
    EXPECT_EQ(project_json(), json_of(sample_project()));
}

TEST_F(XmemlCommands, ExportRefusals) {
    set_project(sample_project());
    const auto path = (dir_.path() / "x.xml").string();
    const utils::Uuid unknown = fx::uid(99);
    EXPECT_EQ(call("export_xmeml_file", json{{"path", path}, {"sequenceId", unknown.to_string()}}),
              error("EditRejected", "Sequence 00000000-0000-4000-8000-000000000099 not found"));
    EXPECT_EQ(call("export_xmeml_file", json{{"path", path}, {"sequenceId", fx::uid(31).to_string()}}),
              "json:{\"sequence_names\":[\"Other\"],\"warnings\":[],\"dropped\":[]}");

    types::ProjectState none = sample_project();
    none.active_sequence_id.reset();
    set_project(none);
    EXPECT_EQ(call("export_xmeml_file", json{{"path", path}}), error("EditRejected", "No sequence to export"));
}

TEST_F(XmemlCommands, AFailedExportLeavesTheEarlierFileAsItWas) {
    set_project(sample_project());
    const auto path = dir_.path() / "kept.xml";
    std::ofstream(path) << "earlier export";
    // The temporary the write goes through cannot be made: a folder with
    // something in it stands in its place.
    std::filesystem::create_directories(utils::tmp_path_for(path) / "blocker");
    const std::string answer = call("export_xmeml_file", json{{"path", path.string()}});
    EXPECT_TRUE(answer.starts_with("error:{\"code\":\"Io\"")) << answer;
    EXPECT_EQ(read_file(path), "earlier export");
}

// Two sequences named Edit; their clips use a movie the project has, named
// through another path, and a missing file both share.
std::string two_edits(const std::string& movie_path, const std::string& missing_path) {
    const std::string movie = taviklang::interchange::xmeml::path_to_pathurl(movie_path);
    const std::string missing = taviklang::interchange::xmeml::path_to_pathurl(missing_path);
    std::string seq;
    for (int i = 0; i < 2; ++i) {
        seq += "<sequence><name>Edit</name><rate><timebase>25</timebase></rate><media><video><track>"
               "<clipitem><name>m</name><start>0</start><end>25</end><in>0</in>"
               "<file id='f1'><pathurl>" + movie + "</pathurl></file></clipitem>"
               "<clipitem><name>x</name><start>25</start><end>50</end><in>0</in>"
               "<file id='f2'><pathurl>" + missing + "</pathurl></file></clipitem>"
               "</track></video></media><marker><name>cue</name><in>25</in><out>50</out></marker></sequence>";
    }
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE xmeml>\n<xmeml version=\"4\">" + seq + "</xmeml>";
}

TEST_F(XmemlCommands, ImportAddsUniquelyNamedSequencesAndMergesMedia) {
    const auto movie = dir_.path() / "movie.mov";
    std::ofstream(movie) << "not really a movie";
    std::filesystem::create_directories(dir_.path() / "sub");
    types::ProjectState p = sample_project();
    p.media_items[0].file_path = movie.string();
    p.sequences[1].name = "Edit";
    p.sequences.push_back(fx::sequence(32, "Edit 2", 25));
    set_project(p);
    std::vector<std::string> referenced;
    project::media_reference::set_reference_one([&](const std::string&, const std::string& path) -> Result<types::ImportRecord> {
        referenced.push_back(path);
        return types::ImportRecord{};
    });

    const auto file = dir_.path() / "in.xml";
    const std::string missing = (dir_.path() / "gone" / "x.mov").string();
    std::ofstream(file) << two_edits((dir_.path() / "sub" / ".." / "movie.mov").string(), missing);
    EXPECT_EQ(call("import_xmeml_file", json{{"path", file.string()}}),
              "json:{\"sequence_names\":[\"Edit 3\",\"Edit 4\"],\"warnings\":[],\"dropped\":[]}");

    const types::ProjectState after = project();
    ASSERT_EQ(after.sequences.size(), 5u);
    EXPECT_EQ(after.sequences[3].name, "Edit 3");
    EXPECT_EQ(after.sequences[4].name, "Edit 4");
    EXPECT_EQ(after.active_sequence_id, after.sequences[3].id);
    EXPECT_TRUE(after.is_dirty);
    // The known movie adds nothing; the missing file is added once.
    ASSERT_EQ(after.media_items.size(), 2u);
    EXPECT_EQ(after.media_items[1].file_path, missing);
    for (const std::size_t s : {3u, 4u}) {
        ASSERT_EQ(after.sequences[s].tracks.size(), 1u);
        const auto& clips = after.sequences[s].tracks[0].clips;
        ASSERT_EQ(clips.size(), 2u);
        EXPECT_EQ(clips[0].get_if<types::clip::Clip>()->media_ref, after.media_items[0].id);
        EXPECT_EQ(clips[1].get_if<types::clip::Clip>()->media_ref, after.media_items[1].id);
        ASSERT_EQ(after.sequences[s].markers.size(), 1u);
        const types::Marker& cue = after.sequences[s].markers[0];
        EXPECT_EQ(cue.name, "cue");
        EXPECT_EQ(cue.color, "#4caf50");
        EXPECT_EQ(cue.time_secs, 1.0);
        EXPECT_EQ(cue.duration_secs, std::optional<double>(1.0));
    }
    const state::DirtyFiles::Marks dirty = marks();
    EXPECT_EQ(dirty.sequences, (std::set<utils::Uuid>{after.sequences[3].id, after.sequences[4].id}));
    EXPECT_TRUE(dirty.project_header);
    EXPECT_TRUE(dirty.meta);
    EXPECT_TRUE(dirty.media_index);
    // The window has no project folder: nothing is referenced.
    EXPECT_TRUE(referenced.empty());
}

// Through the project model and back: the tracks keep the kind of the
// section they came from whatever their names, the clips their source's
// name and, at 24000/1001, their frames.
TEST_F(XmemlCommands, ARoundTripThroughTheProjectKeepsKindsNamesAndFrames) {
    set_project(sample_project());
    project::media_reference::set_reference_one(
        [](const std::string&, const std::string&) -> Result<types::ImportRecord> { return types::ImportRecord{}; });
    const std::string data = std::string(TAVIK_TEST_DATA_DIR) + "/interchange/xmeml/";
    struct Case {
        const char* file;
        std::vector<types::TrackType> kinds;
        const char* rows;  // of the file written back
    };
    using K = types::TrackType;
    const Case cases[] = {
        {"audio_tracks.xml", {K::Video, K::Audio, K::Audio},
         "Sections 50 25=FALSE\nV shot.mov 0 50\nA shot.mov 0 50\nA -\n"},
        {"ntsc_drift.xml", {K::Video},
         "Drift 3500 24=TRUE\nV long.mov 0 3499\nV long.mov 3499 3500\nmarker 3500\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string answer = call("import_xmeml_file", json{{"path", data + c.file}});
        ASSERT_TRUE(answer.starts_with("json:")) << answer;
        const types::ProjectState after = project();
        const types::Sequence& added = after.sequences.back();
        std::vector<types::TrackType> kinds;
        for (const types::Track& t : added.tracks) kinds.push_back(t.track_type);
        EXPECT_EQ(kinds, c.kinds);

        const auto path = dir_.path() / (std::string("back-") + c.file);
        const std::string exported =
            call("export_xmeml_file", json{{"path", path.string()}, {"sequenceId", added.id.to_string()}});
        ASSERT_TRUE(exported.starts_with("json:")) << exported;
        ASSERT_TRUE(tavik::test::shell_output("xmllint --noout " + tavik::test::shell_quote(path.string()) + " && echo ok"));
        const auto rows = tavik::test::shell_output(
            "python3 -c \"import sys, xml.etree.ElementTree as ET\n"
            "s = ET.parse(sys.argv[1]).getroot().find('sequence')\n"
            "print(s.find('name').text, s.find('duration').text, s.find('rate/timebase').text + '=' + s.find('rate/ntsc').text)\n"
            "for kind in ('video', 'audio'):\n"
            "  for t in s.findall('media/' + kind + '/track'):\n"
            "    items = t.findall('clipitem')\n"
            "    if not items: print(kind[0].upper(), '-')\n"
            "    for c in items: print(kind[0].upper(), c.find('name').text, c.find('start').text, c.find('end').text)\n"
            "for m in s.findall('marker'): print('marker', m.find('in').text)\" " +
            tavik::test::shell_quote(path.string()));
        EXPECT_EQ(rows, std::optional<std::string>(c.rows));
    }
}

// Premiere's sample through the project and back: the clips of its audio
// tracks stay on audio tracks, and none gains a second copy.
TEST_F(XmemlCommands, PremiereSampleKeepsItsClipsPerTrackKind) {
    set_project(sample_project());
    project::media_reference::set_reference_one(
        [](const std::string&, const std::string&) -> Result<types::ImportRecord> { return types::ImportRecord{}; });
    const std::string answer = call("import_xmeml_file", json{{"path", std::string(TAVIK_TEST_DATA_DIR) +
                                                                           "/interchange/premiere_example.xml"}});
    ASSERT_TRUE(answer.starts_with("json:")) << answer;
    const types::Sequence added = project().sequences.back();
    const auto path = dir_.path() / "premiere-back.xml";
    ASSERT_TRUE(call("export_xmeml_file", json{{"path", path.string()}, {"sequenceId", added.id.to_string()}})
                    .starts_with("json:"));
    const auto counts = tavik::test::shell_output(
        "python3 -c \"import sys, xml.etree.ElementTree as ET\n"
        "s = ET.parse(sys.argv[1]).getroot().find('sequence')\n"
        "for kind in ('video', 'audio'):\n"
        "  print(kind, [len(t.findall('clipitem')) for t in s.findall('media/' + kind + '/track')])\" " +
        tavik::test::shell_quote(path.string()));
    EXPECT_EQ(counts, std::optional<std::string>("video [1, 3, 0, 2]\naudio [2, 1, 1, 2]\n"));
}

TEST_F(XmemlCommands, FailedImportsChangeNothing) {
    set_project(sample_project());
    struct Case {
        std::string text;  // the file's content; empty: no file
        std::string answer;
    };
    const Case cases[] = {
        {"", error("Io", "Failed to read XML file: No such file or directory")},
        {"<xmeml>\xff</xmeml>", error("Io", "Failed to read XML file: stream did not contain valid UTF-8")},
        {"<fcpxml/>", error("EditRejected",
                            "XML import failed: Interchange error: not an xmeml document (root element <fcpxml>)")},
        // A sequence without tracks converts to no sequence of the model.
        {"<xmeml><sequence><name>Empty</name></sequence></xmeml>",
         error("EditRejected", "XML contained no importable sequence")},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto path = dir_.path() / ("case" + std::to_string(i) + ".xml");
        if (!cases[i].text.empty()) std::ofstream(path, std::ios::binary) << cases[i].text;
        EXPECT_EQ(call("import_xmeml_file", json{{"path", path.string()}}), cases[i].answer);
        EXPECT_EQ(project_json(), json_of(sample_project())) << i;
        EXPECT_EQ(marks(), state::DirtyFiles::Marks{}) << i;
    }
}

// A catalogued project open in the window: an import that brings media
// commits clips, media and settings in one step before the window has them.
class XmemlIntoTheCatalogue : public project::testing::SaveCatalogFixture {
protected:
    void SetUp() override {
        SaveCatalogFixture::SetUp();
        if (HasFatalFailure()) return;
        runtime::block_on([](XmemlIntoTheCatalogue& f) -> runtime::Task<void> {
            {
                auto live = co_await f.window->project.project.write();
                live->project_info.file_path = (f.root / ".tavik" / "project.tavik").string();
            }
            auto id = co_await f.window->project.project_id.write();
            *id = kId;
        }(*this));
        sessions = std::make_shared<state::ProjectSessions>(window);
        state::manage_project_sessions(app.managed(), sessions);
        ASSERT_TRUE(register_commands(dispatcher));
        project::media_reference::set_reference_one(
            [](const std::string&, const std::string&) -> Result<types::ImportRecord> { return types::ImportRecord{}; });
    }
    void TearDown() override { project::media_reference::set_reference_one({}); }

    std::string import(const std::filesystem::path& file) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call(
            "import_xmeml_file", json{{"path", file.string()}}, "main", &app, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    types::ProjectState live() {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<types::ProjectState> {
            co_return *(co_await s.project.project.read());
        }(*window));
    }
    // The catalogue's media ids of the project, one a line, sorted.
    std::string catalogued_media() {
        return sql("SELECT id FROM assets WHERE project_id = '" + kId.to_string() + "' ORDER BY id");
    }
    // How many of `ids` the Timeline head's state names.
    std::string named_by_timeline_head(const std::vector<types::MediaItem>& items) {
        std::string count = "SELECT 0";
        for (const auto& item : items) count += " + (instr(s.state_json, '" + item.id.to_string() + "') > 0)";
        return sql(count + " FROM document_current_states s JOIN documents d ON d.id = s.document_id "
                           "WHERE d.kind = 'timeline' AND d.project_id = '" + kId.to_string() + "'");
    }

    ipc::testing::FakeApp app;
    std::shared_ptr<state::ProjectSessions> sessions;
    ipc::CommandDispatcher dispatcher;
};

TEST_F(XmemlIntoTheCatalogue, NewMediaAndTheirClipsAreOneCommitOrNoChange) {
    const auto file = scratch.root() / "in.xml";
    std::ofstream(file) << two_edits((scratch.root() / "elsewhere" / "movie.mov").string(),
                                     (scratch.root() / "gone" / "x.mov").string());
    const types::ProjectState before = live();
    const std::string media_before = catalogued_media();

    // The window has no catalogue handle yet: the commit cannot be made and
    // the import changes nothing, in the window or in the catalogue.
    EXPECT_EQ(import(file), error("Internal", "Media Bin catalog is unavailable"));
    const types::ProjectState unchanged = live();
    EXPECT_EQ(types::project_answer_text(&unchanged).value_or("?"), types::project_answer_text(&before).value_or("!"));
    EXPECT_TRUE(window->project.timeline_journal()->empty());
    EXPECT_EQ(runtime::block_on(window->project.dirty->marks()), state::DirtyFiles::Marks{});
    EXPECT_EQ(timeline_revisions(), "0|\n");

    ASSERT_TRUE(window->project.local_catalog.set(catalog));
    EXPECT_EQ(import(file), "json:{\"sequence_names\":[\"Edit\",\"Edit 2\"],\"warnings\":[],\"dropped\":[]}");
    const types::ProjectState after = live();
    ASSERT_EQ(after.media_items.size(), 2u);
    std::vector<std::string> ids;
    for (const auto& item : after.media_items) ids.push_back(item.id.to_string());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(catalogued_media(), media_before + ids[0] + "\n" + ids[1] + "\n");
    EXPECT_EQ(timeline_revisions(), "0|\n1|xmeml-import\n");
    EXPECT_EQ(named_by_timeline_head(after.media_items), "2\n");
    // The journal still holds the created sequences for the save to record.
    EXPECT_EQ(window->project.timeline_journal()->size(), 2u);
}

TEST(XmemlNames, UniqueSequenceNameCountsFromTwo) {
    types::ProjectState p;
    p.sequences = {fx::sequence(1, "Edit", 25), fx::sequence(2, "Edit 2", 25), fx::sequence(3, "edit 3", 25)};
    EXPECT_EQ(unique_sequence_name(p, "Edit"), "Edit 3");
    EXPECT_EQ(unique_sequence_name(p, "edit"), "edit");
    EXPECT_EQ(unique_sequence_name(p, "Edit 2"), "Edit 2 2");
}

}  // namespace
}  // namespace tavik::commands::xmeml
