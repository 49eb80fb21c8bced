// The sequence commands through a dispatcher: reading, activating,
// renaming, duplicating and creating sequences, with their refusals, journal
// entries, version bumps and dirty marks.

#include "commands/sequence/sequence_commands.hpp"

#include <chrono>
#include <filesystem>
#include <future>
#include <optional>

#include "src/commands/sequence/sequence_fixture.hpp"
#include "src/state/editor/edit_fixture.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::sequence {
namespace {

using namespace state::editor::clip_fixture;
using state::editor::clip_fixture::media;
using Json = nlohmann::json;
using types::TrackType;

class SequenceCommands : public testing::SequenceCommandFixture {
protected:
    void SetUp() override {
        SequenceCommandFixture::SetUp();
        set_project([](types::ProjectState& p) {
            for (int n : {1, 2, 3}) {
                types::Sequence s = state::editor::clip_fixture::sequence({track(10 * n, TrackType::Video, {media(n, 10 * n, sec(0), sec(2))})});
                s.id = uid(100 + n);
                s.name = "S" + std::to_string(n);
                s.width = 1920;
                s.height = 1080;
                p.sequences.push_back(s);
            }
            p.active_sequence_id = uid(101);
        });
    }
};

TEST_F(SequenceCommands, ProjectStateIsNullWithoutAnOpenProject) {
    EXPECT_EQ(call("get_project_state", Json::object()), "json:null");
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto open = co_await s.project.project_open.write();
        *open = true;
    }(app_state()));
    EXPECT_EQ(ok("get_project_state", Json::object())["sequences"].size(), 3u);
    EXPECT_EQ(ok("get_sequence", Json::object())["id"], uid(101).to_string());
}

TEST_F(SequenceCommands, ActivatingChangesOnlyWhenItMust) {
    const std::uint64_t v0 = version();
    EXPECT_EQ(ok("set_active_sequence", {{"sequenceId", uid(101).to_string()}})["id"], uid(101).to_string());
    EXPECT_EQ(version(), v0);
    EXPECT_EQ(marks(), state::DirtyFiles::Marks{});
    EXPECT_FALSE(project().is_dirty);

    EXPECT_EQ(ok("set_active_sequence", {{"sequenceId", uid(102).to_string()}})["id"], uid(102).to_string());
    EXPECT_EQ(version(), v0 + 1);
    const auto m = marks();
    EXPECT_TRUE(m.meta);
    EXPECT_TRUE(m.sequences.empty());
    EXPECT_FALSE(m.project_header);

    EXPECT_EQ(call("set_active_sequence", {{"sequenceId", "nope"}}), rejected("Invalid sequence ID: nope"));
    EXPECT_EQ(call("set_active_sequence", {{"sequenceId", uid(404).to_string()}}),
              rejected("Sequence " + uid(404).to_string() + " not found"));
    EXPECT_EQ(project().active_sequence_id, uid(102));
}

TEST_F(SequenceCommands, RenameKeepsTheNameAsSentAndRaisesTheRevision) {
    EXPECT_EQ(call("rename_sequence", {{"sequenceId", "bad"}, {"newName", "  "}}),
              rejected("Sequence name cannot be empty"));
    EXPECT_EQ(call("rename_sequence", {{"sequenceId", "bad"}, {"newName", "x"}}), rejected("Invalid sequence ID: bad"));
    const std::string upper = "6BA7B810-9DAD-11D1-80B4-00C04FD430C8";
    EXPECT_EQ(call("rename_sequence", {{"sequenceId", upper}, {"newName", "x"}}),
              rejected("Sequence " + upper + " not found"));
    EXPECT_EQ(call("rename_sequence", {{"sequenceId", uid(102).to_string()}, {"newName", " Cut "}}), "json:null");
    const Json snapshot = ok("get_sequence_snapshot", {{"sequenceId", uid(102).to_string()}});
    EXPECT_EQ(snapshot["sequence"]["name"], " Cut ");
    EXPECT_EQ(snapshot["sequenceRevision"], 1);
    const auto entries = journal();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(std::get<state::timeline_action::Rename>(entries[0].action).name, " Cut ");
    EXPECT_EQ(marks().sequences, std::set<utils::Uuid>{uid(102)});
    EXPECT_TRUE(undo_labels().empty());
}

TEST_F(SequenceCommands, DuplicateAppendsARescaledCopyThatIsNotActive) {
    const Json copy = ok("duplicate_sequence", {{"sourceSequenceId", uid(101).to_string()},
                                                {"name", "Copy"},
                                                {"width", 3840},
                                                {"height", 2160}});
    EXPECT_NE(copy["id"], uid(101).to_string());
    EXPECT_EQ(copy["width"], 3840);
    const auto p = project();
    ASSERT_EQ(p.sequences.size(), 4u);
    EXPECT_EQ(p.sequences[3].id.to_string(), copy["id"]);
    EXPECT_EQ(p.sequences[3].version, 0u);
    EXPECT_NE(p.sequences[3].tracks[0].id, p.sequences[0].tracks[0].id);
    EXPECT_EQ(p.active_sequence_id, uid(101));
    const auto entries = journal();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(std::get<state::timeline_action::Create>(entries[0].action).index, 3u);
    const auto m = marks();
    EXPECT_TRUE(m.sequences.contains(p.sequences[3].id));
    EXPECT_TRUE(m.project_header);
    EXPECT_FALSE(m.meta);
    EXPECT_EQ(call("duplicate_sequence",
                   {{"sourceSequenceId", uid(404).to_string()}, {"name", "C"}, {"width", 1}, {"height", 1}}),
              rejected("Source sequence " + uid(404).to_string() + " not found"));
}

TEST_F(SequenceCommands, DuplicateWaitsForTheLifecycleLock) {
    auto held = std::make_optional(runtime::block_on(app_state().project.lifecycle->lock()));
    auto duplicating = std::async(std::launch::async, [&] {
        return call("duplicate_sequence",
                    {{"sourceSequenceId", uid(101).to_string()}, {"name", "Copy"}, {"width", 640}, {"height", 360}});
    });
    EXPECT_EQ(duplicating.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_EQ(project().sequences.size(), 3u) << "nothing appended while a save or rollback holds the lock";
    held.reset();
    EXPECT_TRUE(duplicating.get().starts_with("json:")) << "answered";
    EXPECT_EQ(project().sequences.size(), 4u);
}

TEST_F(SequenceCommands, SpeedRampPreviewChangesNothing) {
    set_project([](types::ProjectState& p) {
        types::MediaItem item;
        item.id = uid(900);
        item.file_path = "/m/a.mov";
        item.media_info.duration = 60;
        item.media_info.fps = 25;
        p.media_items = {item};
        p.sequences[0].tracks[0].clips.push_back(text(7, 10, sec(3), sec(4)));
    });
    // Speed 2 over the clip's two seconds of source: one second.
    const std::vector<types::Keyframe<double>> points = {{sec(0), 2.0, {}}, {sec(2), 2.0, {}}};
    const auto body = [&](int sequence, int clip) {
        return Json{{"sequenceId", uid(sequence).to_string()},
                    {"clipId", uid(clip).to_string()},
                    {"sourcePoints", Json::parse(*tavik::json::to_text(points))}};
    };
    const std::string before = project_text();
    const std::uint64_t v0 = version();
    EXPECT_EQ(ok("preview_speed_ramp_duration", body(101, 1)), Json::parse(*tavik::json::to_text(sec(1))));
    EXPECT_EQ(call("preview_speed_ramp_duration", body(101, 7)), rejected("Speed ramp clip no longer exists"));
    EXPECT_EQ(call("preview_speed_ramp_duration", body(101, 404)), rejected("Speed ramp clip no longer exists"));
    EXPECT_EQ(call("preview_speed_ramp_duration", body(404, 1)), rejected("Speed ramp sequence is no longer open"));
    EXPECT_EQ(project_text(), before);
    EXPECT_EQ(version(), v0);
    EXPECT_EQ(marks(), state::DirtyFiles::Marks{});
    EXPECT_TRUE(journal().empty());
}

TEST_F(SequenceCommands, CreationChecksInOrderAndMakesTheNewSequenceActive) {
    const std::string before = project_text();
    EXPECT_EQ(call("create_sequence", {{"name", "  "}, {"width", 0}, {"height", 1080}, {"fps", 0}}),
              rejected("Sequence name cannot be empty"));
    EXPECT_EQ(call("create_sequence", {{"name", "A"}, {"width", 0}, {"height", 1080}, {"fps", 25}}),
              rejected("Invalid sequence dimensions: 0x1080"));
    EXPECT_EQ(call("create_sequence", {{"name", "A"}, {"width", 10}, {"height", 10}, {"fps", -1}}),
              rejected("Invalid frame rate: -1"));
    EXPECT_EQ(call("create_sequence_with_settings",
                   {{"name", "A"}, {"width", 10}, {"height", 10}, {"fps", 25}, {"pixelAspectRatio", 0}}),
              rejected("Invalid pixel aspect ratio: 0"));
    EXPECT_EQ(project_text(), before);
    EXPECT_TRUE(journal().empty());

    const Json a = ok("create_sequence", {{"name", "Same"}, {"width", 1280}, {"height", 720}, {"fps", 25}});
    const Json b = ok("create_sequence_with_settings", {{"name", "Same"}, {"width", 640}, {"height", 480}, {"fps", 30}});
    EXPECT_NE(a["id"], b["id"]);
    EXPECT_EQ(b["sample_rate"], 48000);
    EXPECT_EQ(b["field_order"], "progressive");
    EXPECT_EQ(b["pixel_aspect_ratio"], 1.0);
    std::vector<std::string> names;
    for (const auto& t : b["tracks"]) names.push_back(t["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"V1", "V2", "V3", "A1", "A2", "A3", "A4"}));
    const auto p = project();
    EXPECT_EQ(p.active_sequence_id->to_string(), b["id"]);
    EXPECT_EQ(p.sequences.size(), 5u);
    const auto entries = journal();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(std::get<state::timeline_action::Create>(entries[0].action).index, 3u);
    EXPECT_EQ(std::get<state::timeline_action::Create>(entries[1].action).index, 4u);
    const auto m = marks();
    EXPECT_TRUE(m.project_header);
    EXPECT_TRUE(m.meta);

    const Json dv = ok("create_sequence_from_preset", {{"preset", "DVNTSC"}});
    EXPECT_EQ(dv["name"], "DV NTSC");
    EXPECT_EQ(dv["width"], 720);
    EXPECT_EQ(dv["fps"], 29.97);
    EXPECT_EQ(dv["field_order"], "lower_first");
    EXPECT_NEAR(dv["pixel_aspect_ratio"].get<double>(), 0.9091, 1e-6);
    EXPECT_EQ(ok("create_sequence_from_preset", {{"preset", "DVPAL"}, {"name", "Mine"}})["name"], "Mine");
    EXPECT_EQ(ok("list_sequence_presets", Json::object()).size(), 29u);
}

TEST_F(SequenceCommands, CreationChecksTheProjectRootThroughTheFileSystem) {
    test::ScratchDir dir{"sequence-root"};
    namespace fs = std::filesystem;
    fs::create_directories(dir.path() / "proj" / ".tavik");
    fs::create_directories(dir.path() / "elsewhere");
    fs::create_directory_symlink(dir.path() / "proj", dir.path() / "link");
    const Json args = {{"name", "A"}, {"width", 10}, {"height", 10}, {"fps", 25}};
    auto with_root = [&](const fs::path& root) {
        Json a = args;
        a["expectedProjectRoot"] = root.string();
        return call("create_sequence", a);
    };
    EXPECT_EQ(with_root(dir.path() / "proj"), rejected("No project is open"));
    set_project([&](types::ProjectState& p) {
        p.project_info.file_path = (dir.path() / "proj" / ".tavik" / "project.tavik").string();
    });
    EXPECT_TRUE(with_root(dir.path() / "link").starts_with("json:"));
    EXPECT_EQ(with_root(dir.path() / "elsewhere"), rejected("project changed before sequence operation"));
    const std::string missing = with_root(dir.path() / "missing");
    EXPECT_TRUE(missing.find("\"code\":\"Io\"") != std::string::npos) << missing;
}

}  // namespace
}  // namespace tavik::commands::sequence
