// The timeline's SubRip commands through a dispatcher and a real registry
// of window sessions: where imported captions land, what a failed import
// leaves behind, and the order an export writes.

#include "commands/srt_commands.hpp"

#include <cerrno>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/caption/caption_test_support.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"

namespace tavik::commands::srt {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tavik::caption::testing::read_file;
using tavik::caption::testing::write_file;
using types::Time;
using types::Track;
using types::TrackType;
using types::clip::CaptionClip;

Track track_of(TrackType type, std::string name) {
    Track track;
    track.id = utils::Uuid::v4();
    track.name = std::move(name);
    track.track_type = type;
    track.height = 60;
    return track;
}

CaptionClip caption_at(const Track& track, std::int64_t start, std::int64_t end, std::string text) {
    return default_caption_clip(track.id, Time::from_rational(start, 1), Time::from_rational(end, 1),
                                std::move(text));
}

class SrtCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_commands(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
    }

    fs::path path(const std::string& name) const { return dir_.path() / name; }

    std::string call(std::string command, const fs::path& file) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(ipc::testing::make_call(
            std::move(command), json{{"filePath", file.string()}}, "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }

    state::app::AppState& app_state() const { return sessions_->main()->state(); }

    // Puts one active sequence with these tracks into the main window's project.
    utils::Uuid set_sequence(std::vector<Track> tracks) {
        types::Sequence sequence;
        sequence.id = utils::Uuid::v4();
        sequence.name = "Sequence 1";
        sequence.tracks = std::move(tracks);
        set_project([&](types::ProjectState& project) {
            project.sequences = {sequence};
            project.active_sequence_id = sequence.id;
        });
        return sequence.id;
    }

    template <class F>
    void set_project(F change) {
        runtime::block_on([](state::app::AppState& s, F f) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            f(*project);
        }(app_state(), std::move(change)));
    }

    types::ProjectState project() const {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<types::ProjectState> {
            auto project = co_await s.project.project.read();
            co_return *project;
        }(app_state()));
    }

    state::DirtyFiles::Marks marks() const { return runtime::block_on(app_state().project.dirty->marks()); }

    static std::string caption_error(const std::string& kind, const std::string& message) {
        return "error:" + json{{"code", "CaptionImport"}, {"details", {{"kind", kind}, {"message", message}}}}.dump();
    }
    static std::string error(const std::string& code, const std::string& details) {
        return "error:" + json{{"code", code}, {"details", details}}.dump();
    }

    test::ScratchDir dir_{"srt-commands"};
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
};

// Cues out of file order, one with CRLF endings: both land sorted on a new
// caption track after the existing ones.
constexpr std::string_view kTwoCues =
    "1\r\n00:00:03,000 --> 00:00:04,000\r\nLater\r\n\r\n2\r\n00:00:01,000 --> 00:00:02,500\r\nFirst\r\n";

TEST_F(SrtCommands, ImportOntoSequenceWithoutCaptionTrackAppendsC1) {
    const Track video = track_of(TrackType::Video, "V1");
    const Track subtitle = track_of(TrackType::Subtitle, "S1");
    const utils::Uuid sequence_id = set_sequence({video, subtitle});
    write_file(path("two.srt"), kTwoCues);

    EXPECT_EQ(call("import_srt", path("two.srt")), "json:2");

    const types::ProjectState after = project();
    const auto& tracks = after.sequences[0].tracks;
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0], video);
    EXPECT_EQ(tracks[1], subtitle);
    const Track& added = tracks[2];
    EXPECT_EQ(added.name, "C1");
    EXPECT_EQ(added.track_type, TrackType::Caption);
    EXPECT_EQ(added.height, 40);
    EXPECT_TRUE(added.is_visible);
    EXPECT_EQ(added.automation_mode, types::AutomationMode::Read);
    EXPECT_FALSE(added.sync_locked.has_value());
    ASSERT_EQ(added.clips.size(), 2u);

    const CaptionClip* first = added.clips[0].get_if<CaptionClip>();
    ASSERT_NE(first, nullptr);
    CaptionClip expected = default_caption_clip(added.id, Time::from_rational(1, 1), Time::from_rational(5, 2), "First");
    expected.id = first->id;
    EXPECT_EQ(*first, expected);
    EXPECT_EQ(first->font_family, "Arial");
    EXPECT_EQ(first->font_size, 48u);
    EXPECT_EQ(first->font_color, "#FFFFFF");
    EXPECT_EQ(first->position, (types::AnimatableValue<types::Position>{types::Static<types::Position>{
                                   {types::DimensionValue::percent(50), types::DimensionValue::percent(85)}}}));
    EXPECT_EQ(added.clips[1].get_if<CaptionClip>()->content, "Later");
    EXPECT_NE(added.clips[0].id(), added.clips[1].id());

    EXPECT_TRUE(after.is_dirty);
    EXPECT_EQ(marks().sequences, std::set<utils::Uuid>{sequence_id});
}

// The first caption track wins; clips already there keep their place
// among equal starts, and nothing is merged.
TEST_F(SrtCommands, ImportOntoFirstCaptionTrackKeepsExistingClipsFirstAtEqualStarts) {
    Track first = track_of(TrackType::Caption, "Captions A");
    const Track second = track_of(TrackType::Caption, "Captions B");
    first.clips.emplace_back(caption_at(first, 3, 4, "Existing"));
    set_sequence({track_of(TrackType::Video, "V1"), first, second});
    write_file(path("two.srt"), kTwoCues);

    EXPECT_EQ(call("import_srt", path("two.srt")), "json:2");

    const types::ProjectState after = project();
    const auto& tracks = after.sequences[0].tracks;
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[2], second);
    std::vector<std::string> contents;
    for (const auto& item : tracks[1].clips) {
        contents.push_back(item.get_if<CaptionClip>()->content);
        EXPECT_EQ(item.track_id(), first.id);
    }
    EXPECT_EQ(contents, (std::vector<std::string>{"First", "Existing", "Later"}));
}

// Every failure before the track is chosen leaves the project as it was,
// not marked modified and no sequence file marked for saving.
TEST_F(SrtCommands, FailedImportsLeaveTheProjectUntouched) {
    write_file(path("bad-timing.srt"), "1\n00:00:01,000 --> 00:00:02,000 --> 00:00:03,000\nx\n");
    write_file(path("good.srt"), kTwoCues);
    fs::create_directory(path("folder.srt"));
    const utils::Uuid dangling = utils::Uuid::v4();

    struct Case {
        std::string name;
        fs::path file;
        bool no_active_sequence = false;
        bool dangling_active_sequence = false;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"not found", path("missing.srt"), false, false,
         caption_error("not_found", "File not found: " + path("missing.srt").string())},
        {"read", path("folder.srt"), false, false,
         caption_error("read", "Could not read SRT file: " + os_error_text(EISDIR))},
        {"parse", path("bad-timing.srt"), false, false,
         caption_error("parse",
                       "Internal error: Invalid timecode line: 00:00:01,000 --> 00:00:02,000 --> 00:00:03,000")},
        {"no active sequence", path("good.srt"), true, false,
         caption_error("no_sequence", "No active sequence to import captions into")},
        {"active sequence missing", path("good.srt"), false, true,
         caption_error("no_sequence", "Active sequence " + dangling.to_string() + " not found")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_sequence({track_of(TrackType::Video, "V1")});
        set_project([&](types::ProjectState& p) {
            if (c.no_active_sequence) p.active_sequence_id.reset();
            if (c.dangling_active_sequence) p.active_sequence_id = dangling;
            p.is_dirty = false;
        });
        const types::ProjectState before = project();

        EXPECT_EQ(call("import_srt", c.file), c.expected);

        const types::ProjectState after = project();
        EXPECT_EQ(json::parse(*tavik::json::to_text(after)), json::parse(*tavik::json::to_text(before)));
        EXPECT_FALSE(after.is_dirty);
        EXPECT_TRUE(marks().sequences.empty());
    }
}

// A file without cues adds nothing and needs no sequence at all.
TEST_F(SrtCommands, ImportOfBlankFileRepliesZeroWithoutSequence) {
    write_file(path("blank.srt"), "\n\r\n\n");
    EXPECT_EQ(call("import_srt", path("blank.srt")), "json:0");
    EXPECT_TRUE(project().sequences.empty());
    EXPECT_FALSE(project().is_dirty);
}

// Caption clips of every track, sorted by start (stable among equal starts,
// track order first), written as numbered blocks.
TEST_F(SrtCommands, ExportWritesEveryCaptionClipSortedByStart) {
    Track video = track_of(TrackType::Video, "V1");
    Track captions = track_of(TrackType::Caption, "C1");
    captions.is_visible = false;
    video.clips.emplace_back(caption_at(video, 5, 6, "On video"));
    video.clips.emplace_back(caption_at(video, 2, 3, "Tie A"));
    captions.clips.emplace_back(caption_at(captions, 2, 3, "Tie B"));
    captions.clips.emplace_back(caption_at(captions, 0, 1, "Two\n\n\nlines"));
    set_sequence({video, captions});

    EXPECT_EQ(call("export_srt", path("out.srt")), "json:null");
    EXPECT_EQ(read_file(path("out.srt")),
              "1\n00:00:00,000 --> 00:00:01,000\nTwo\nlines\n\n"
              "2\n00:00:02,000 --> 00:00:03,000\nTie A\n\n"
              "3\n00:00:02,000 --> 00:00:03,000\nTie B\n\n"
              "4\n00:00:05,000 --> 00:00:06,000\nOn video");

    // What an import writes comes back the same through an export.
    write_file(path("back.srt"), read_file(path("out.srt")));
    set_sequence({track_of(TrackType::Video, "V1")});
    EXPECT_EQ(call("import_srt", path("back.srt")), "json:4");
    EXPECT_EQ(call("export_srt", path("again.srt")), "json:null");
    EXPECT_EQ(read_file(path("again.srt")), read_file(path("out.srt")));
}

TEST_F(SrtCommands, ExportErrors) {
    EXPECT_EQ(call("export_srt", path("a.srt")), error("EditRejected", "No active sequence"));

    const utils::Uuid dangling = utils::Uuid::v4();
    set_project([&](types::ProjectState& p) { p.active_sequence_id = dangling; });
    EXPECT_EQ(call("export_srt", path("a.srt")), error("EditRejected", "Sequence not found: " + dangling.to_string()));

    Track audio = track_of(TrackType::Audio, "A1");
    set_sequence({audio, track_of(TrackType::Caption, "C1")});
    EXPECT_EQ(call("export_srt", path("a.srt")), error("EditRejected", "No caption clips to export"));
    EXPECT_FALSE(fs::exists(path("a.srt")));

    Track captions = track_of(TrackType::Caption, "C1");
    captions.clips.emplace_back(caption_at(captions, 0, 1, "x"));
    set_sequence({captions});
    const std::string missing = call("export_srt", path("no/such/folder/a.srt"));
    ASSERT_TRUE(missing.starts_with("error:")) << missing;
    const json failure = json::parse(missing.substr(6));
    EXPECT_EQ(failure["code"], "Io");
    EXPECT_TRUE(failure["details"].get<std::string>().starts_with("No such file or directory")) << missing;
    EXPECT_FALSE(fs::exists(path("no")));
}

}  // namespace
}  // namespace tavik::commands::srt
