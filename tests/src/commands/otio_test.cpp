// The OpenTimelineIO file commands through a dispatcher and a real registry
// of window sessions, with the bridge's own conversions and real files.

#include "commands/otio.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <system_error>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/bridge/model_fixtures.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "state/undo_action.hpp"
#include "support/scratch_dir.hpp"
#include "types/clip/item.hpp"
#include "types/marker.hpp"
#include "types/project.hpp"
#include "types/transition.hpp"

namespace tavik::commands::otio {
namespace {

using json = nlohmann::json;
namespace fx = bridge::fixtures;
namespace clip = types::clip;
using types::Time;

types::ProjectState sample_project() {
    types::ProjectState p;
    p.project_info.name = "Before";
    p.media_items = {fx::media(1, "a.mov"), fx::media(2, "b.mov")};
    clip::Clip first = fx::media_clip(10, p.media_items[0], Time{0, 1}, Time{2, 1});
    first.opacity = types::Static<double>{0.5};
    clip::Clip second = fx::media_clip(11, p.media_items[1], Time{2, 1}, Time{4, 1});
    types::Track video = fx::track(20, "V1", {first, second});
    p.sequences = {fx::sequence(30, "Main", 25, {video}), fx::sequence(31, "Other", 24, {fx::track(22, "V1")})};
    for (auto& s : p.sequences) {
        for (auto& t : s.tracks) {
            for (auto& c : t.clips) c.visit([&](auto& r) { r.track_id = t.id; });
        }
    }
    p.active_sequence_id = p.sequences[0].id;
    p.project_settings.default_fps = p.sequences[0].fps;
    p.project_settings.default_sequence_width = p.sequences[0].width;
    p.project_settings.default_sequence_height = p.sequences[0].height;
    return p;
}

std::string error(const std::string& code, const std::string& details) {
    return "error:" + json{{"code", code}, {"details", details}}.dump();
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

constexpr std::string_view kNoMessages = "json:{\"warnings\":[],\"dropped\":[]}";

class OtioCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_commands(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
        ASSERT_FALSE(dir_.path().empty());
    }

    std::string call(std::string command, const std::filesystem::path& path, std::string window = "main") {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(std::move(command), json{{"path", path.string()}},
                                                               std::move(window), &app_, recorder)));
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
        auto text = types::project_answer_text(&now);
        EXPECT_TRUE(text.has_value());
        return text ? *text : std::string();
    }
    state::DirtyFiles::Marks marks() const { return runtime::block_on(app_state().project.dirty->marks()); }
    void push_undo_entry() {
        runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
            auto stack = co_await s.project.undo.lock();
            stack->push("Edit", {}, {});
        }(app_state()));
    }
    std::size_t undo_entries() const {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::size_t> {
            auto stack = co_await s.project.undo.lock();
            co_return stack->size();
        }(app_state()));
    }

    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state("Open project"));
    test::ScratchDir dir_{"otio-commands"};
};

TEST_F(OtioCommands, ExportThenImportRestoresTheActiveSequence) {
    set_project(sample_project());
    const auto path = dir_.path() / "new" / "folders" / "cut.otio";
    EXPECT_EQ(call("export_otio_file", path), kNoMessages);
    const std::string first = read_file(path);
    EXPECT_TRUE(first.starts_with("{\n  \"OTIO_SCHEMA\": \"Timeline.1\",\n")) << first;
    EXPECT_NE(first.find("\"Static\": 0.5"), std::string::npos) << first;
    // Exporting again replaces the file, and leaves no temporary behind.
    write_file(path, "old");
    EXPECT_EQ(call("export_otio_file", path), kNoMessages);
    EXPECT_EQ(read_file(path), first);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);

    push_undo_entry();
    EXPECT_EQ(call("import_otio_file", path), kNoMessages);
    const types::ProjectState after = project();
    ASSERT_EQ(after.sequences.size(), 1u);  // only the active sequence travels
    ASSERT_EQ(after.media_items.size(), 2u);
    ASSERT_EQ(after.sequences[0].tracks.size(), 1u);
    const auto& clips = after.sequences[0].tracks[0].clips;
    ASSERT_EQ(clips.size(), 2u);
    const clip::Clip* opaque = clips[0].get_if<clip::Clip>();
    ASSERT_NE(opaque, nullptr);
    EXPECT_EQ(opaque->opacity, (types::AnimatableValue<double>{types::Static<double>{0.5}}));
    // The import is a changed project whose every file a save must write.
    EXPECT_TRUE(after.is_dirty);
    const state::DirtyFiles::Marks dirty = marks();
    EXPECT_TRUE(dirty.project_header);
    EXPECT_TRUE(dirty.media_index);
    EXPECT_TRUE(dirty.meta);
    EXPECT_EQ(dirty.sequences, (std::set<utils::Uuid>{after.sequences[0].id}));
    EXPECT_EQ(undo_entries(), 0u);

    // What came in goes out the same way.
    const auto again = dir_.path() / "again.otio";
    EXPECT_EQ(call("export_otio_file", again), kNoMessages);
    EXPECT_EQ(read_file(again), first);
}

// What a sequence has beyond its tracks' text travels too: its name, each
// track's kind (said, not guessed from the track's name), the way into a
// track's first clip, and its markers; and the second export is the first.
TEST_F(OtioCommands, SequenceNameKindsLeadingTransitionsAndMarkersTravel) {
    types::ProjectState p = sample_project();
    types::Sequence& main = p.sequences[0];
    clip::Clip* first_clip = main.tracks[0].clips[0].get_if<clip::Clip>();
    ASSERT_NE(first_clip, nullptr);
    types::Transition fade_in;
    fade_in.id = fx::uid(40);
    fade_in.duration = Time{1, 2};
    fade_in.alignment = types::TransitionAlign::Start;
    first_clip->transition_in = fade_in;
    types::Track music = fx::track(21, "Music");
    music.track_type = types::TrackType::Audio;
    types::Track picture = fx::track(23, "A2");  // a picture track of a confusing name
    main.tracks.push_back(music);
    main.tracks.push_back(picture);
    types::Marker marker;
    marker.id = fx::uid(41);
    marker.time_secs = 1.0;
    marker.name = "Look";
    marker.color = "#0000ff";
    marker.comment = "here";
    main.markers.push_back(marker);
    set_project(p);

    const auto path = dir_.path() / "cut.otio";
    EXPECT_EQ(call("export_otio_file", path), kNoMessages);
    const std::string first = read_file(path);
    EXPECT_NE(first.find("\"name\": \"Main\""), std::string::npos) << first;
    EXPECT_EQ(first.find("\"metadata\": null"), std::string::npos) << first;
    EXPECT_EQ(first.find(first_clip->id.to_string()), std::string::npos) << "a clip named by its UUID";
    EXPECT_EQ(call("import_otio_file", path), kNoMessages);
    const types::ProjectState after = project();
    ASSERT_EQ(after.sequences.size(), 1u);
    const types::Sequence& back = after.sequences[0];
    EXPECT_EQ(back.name, "Main");
    ASSERT_EQ(back.tracks.size(), 3u);
    EXPECT_EQ(back.tracks[1].track_type, types::TrackType::Audio);
    EXPECT_EQ(back.tracks[2].track_type, types::TrackType::Video);
    const clip::Clip* lead = back.tracks[0].clips.at(0).get_if<clip::Clip>();
    ASSERT_NE(lead, nullptr);
    ASSERT_TRUE(lead->transition_in);
    EXPECT_EQ(lead->transition_in->duration, (Time{1, 2}));
    ASSERT_EQ(back.markers.size(), 1u);
    EXPECT_EQ(back.markers[0].time_secs, 1.0);
    EXPECT_EQ(back.markers[0].name, "Look");
    EXPECT_EQ(back.markers[0].color, "#0000ff");
    EXPECT_EQ(back.markers[0].comment, "here");

    const auto again = dir_.path() / "again.otio";
    EXPECT_EQ(call("export_otio_file", again), kNoMessages);
    EXPECT_EQ(read_file(again), first);
}

// Every sample of OpenTimelineIO's own comes in, with a report where
// something could not be kept.
TEST_F(OtioCommands, PeerSamplesImport) {
    for (const char* name : {"clip_example.otio", "effects.otio", "multitrack.otio", "nested_example.otio",
                             "premiere_example.otio", "simple_cut.otio", "transition.otio", "offline_media.otio",
                             "newer_writer.otio", "ntsc_kinds.otio"}) {
        SCOPED_TRACE(name);
        const std::string answer =
            call("import_otio_file", std::filesystem::path(TAVIK_TEST_DATA_DIR) / "interchange" / "otio" / name);
        EXPECT_TRUE(answer.starts_with("json:{\"warnings\":")) << answer;
        EXPECT_EQ(project().sequences.size(), 1u);
    }
}

TEST_F(OtioCommands, FailedExportLeavesTheFileAsItWas) {
    const auto existing = dir_.path() / "cut.otio";
    write_file(existing, "earlier export");
    types::ProjectState no_rate = sample_project();
    no_rate.project_settings.default_fps = std::numeric_limits<double>::quiet_NaN();
    no_rate.sequences[0].fps = std::numeric_limits<double>::quiet_NaN();  // the export's rate is the sequence's
    const types::ProjectState unknown_media = [] {
        types::ProjectState p = sample_project();
        p.media_items.erase(p.media_items.begin());
        return p;
    }();
    const struct {
        std::string_view name;
        types::ProjectState project;
        std::filesystem::path path;
        std::string answer_prefix;
    } cases[] = {
        {"rate JSON cannot hold", no_rate, existing,
         "error:{\"code\":\"EditRejected\",\"details\":\"OTIO export failed: Interchange error: OTIO JSON serialize "
         "error: "},
        {"media not in the project", unknown_media, existing,
         error("ProjectCorrupted", "Bridge conversion error: Unknown asset reference: " + fx::uid(1).to_string())},
        {"a file where a folder must be", sample_project(), existing / "sub.otio",
         "error:{\"code\":\"Io\",\"details\":\""},
    };
    for (const auto& c : cases) {
        set_project(c.project);
        const std::string answer = call("export_otio_file", c.path);
        EXPECT_TRUE(answer.starts_with(c.answer_prefix)) << c.name << "\n" << answer;
        EXPECT_EQ(read_file(existing), "earlier export") << c.name;
    }
}

TEST_F(OtioCommands, FailedImportLeavesTheProjectUntouched) {
    set_project(sample_project());
    push_undo_entry();
    const std::string before = project_json();
    const auto plain = dir_.path() / "notes.txt";
    write_file(plain, "just some text");
    const auto latin1 = dir_.path() / "latin1.otio";
    write_file(latin1, "{\"name\": \"caf\xE9\"}");
    // An item of a kind no track holds (an effect) still refuses the file.
    const auto nested = dir_.path() / "nested.otio";
    write_file(nested, R"({"tracks": {"children": [{"children": [{"OTIO_SCHEMA": "Effect.1"}]}]}})");
    const struct {
        std::filesystem::path path;
        std::string window;
        std::string answer;
    } cases[] = {
        {dir_.path() / "missing.otio", "main",
         error("Io", "Failed to read OTIO file: " + std::error_code(ENOENT, std::generic_category()).message())},
        {latin1, "main", error("Io", "Failed to read OTIO file: stream did not contain valid UTF-8")},
        {plain, "main",
         error("EditRejected",
               "OTIO import failed: Interchange error: OTIO JSON parse error: expected value at line 1 column 1")},
        {nested, "main",
         error("EditRejected",
               "OTIO import failed: Interchange error: OTIO JSON parse error: unknown variant `Effect.1`, expected "
               "one of `Clip.1`, `Clip.2`, `Gap.1`, `Transition.1`, `Stack.1`, `Track.1` at line 1 column 65")},
        {nested, "editor-closed",
         "error:\"the project window editor-closed has closed; `import_otio_file` acts on no project\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call("import_otio_file", c.path, c.window), c.answer) << c.path;
        EXPECT_EQ(project_json(), before) << c.path;
        EXPECT_FALSE(project().is_dirty) << c.path;
        EXPECT_EQ(marks(), state::DirtyFiles::Marks{}) << c.path;
        EXPECT_EQ(undo_entries(), 1u) << c.path;
    }
}

TEST_F(OtioCommands, ImportAnswersTheReport) {
    const auto path = dir_.path() / "markers.otio";
    write_file(path, R"({"tracks": {"children": [{"name": "V", "children": [
      {"OTIO_SCHEMA": "Clip.1", "name": "a", "media_reference": {"target_url": "/m/a.mov"},
       "source_range": {"start_time": {"value": 0, "rate": 24}, "duration": {"value": 24, "rate": 24}},
       "markers": [{"name": "x"}], "effects": [{"name": "Blur"}]},
      {"OTIO_SCHEMA": "Clip.1", "name": "b", "media_reference": {"target_url": "/m/b.mov"},
       "source_range": {"start_time": {"value": 0, "rate": 24}, "duration": {"value": 24, "rate": 24}},
       "markers": [{}, {}]}]}]}})");
    EXPECT_EQ(call("import_otio_file", path),
              "json:{\"warnings\":["
              "\"Clip 'a': 1 marker(s) on clip level not imported (TavikLang markers are track-level)\","
              "\"Clip 'b': 2 marker(s) on clip level not imported (TavikLang markers are track-level)\"],"
              "\"dropped\":[\"Clip 'a': unknown OTIO effect 'Blur' dropped\"]}");
    // The clip names are no UUIDs: the clips get ids of their own.
    const types::ProjectState after = project();
    ASSERT_EQ(after.sequences.size(), 1u);
    EXPECT_EQ(after.media_items.size(), 2u);
    ASSERT_EQ(after.sequences[0].tracks.size(), 1u);
    EXPECT_EQ(after.sequences[0].tracks[0].clips.size(), 2u);
}

}  // namespace
}  // namespace tavik::commands::otio
