// The agent tool `create_text_overlay` as the model reaches it, through the
// dispatcher: the call's flag and argument text reach the overlay
// placement, the placement is one undo step, and arguments that do not read
// answer an error result and leave the project as it was.

#include "agent/tools/dispatch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/sequence_undo/sequence_undo.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools {
namespace dispatch_overlay_test {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using project::window_testing::fixed_id;

types::Time whole_secs(std::int64_t s) { return types::Time::from_rational(s, 1); }

const utils::Uuid kPictureLane = fixed_id(1101);
const utils::Uuid kUpperLane = fixed_id(1102);
const utils::Uuid kSoundLane = fixed_id(1103);
const utils::Uuid kUnderClip = fixed_id(1201);  // on the picture lane, 2 s to 6 s
const utils::Uuid kUpperClip = fixed_id(1202);  // on the upper lane, 4 s to 8 s
const utils::Uuid kSoundClip = fixed_id(1203);
const utils::Uuid kFootage = fixed_id(1301);
const utils::Uuid kCut = fixed_id(1401);

const Json kThread = Json::parse(R"({"version":1,"kind":"message_thread","fps":30,
    "items":[{"id":"m1","role":"received","sender":"Ana","text":"Hi there"}]})");

class DispatchTextOverlay : public project::window_testing::ProjectWindowTest {
protected:
    void SetUp() override { open_window({&commands::sequence_undo::register_commands}); }

    static types::clip::Clip clip_on(const utils::Uuid& id, const utils::Uuid& track, std::int64_t in,
                                     std::int64_t out) {
        types::clip::Clip c;
        c.id = id;
        c.media_ref = kFootage;
        c.track_id = track;
        c.timeline_in = whole_secs(in);
        c.timeline_out = whole_secs(out);
        c.source_in = whole_secs(0);
        c.source_out = whole_secs(out - in);
        c.speed = types::Static<double>{1.0};
        return c;
    }
    static types::Track lane(const utils::Uuid& id, types::TrackType type) {
        types::Track track;
        track.id = id;
        track.name = type == types::TrackType::Video ? "V" : "A";
        track.track_type = type;
        return track;
    }

    // A picture lane holding the clip under the overlay, an upper lane
    // (taken over that span when `upper_taken`) and a sound lane.
    void install(bool upper_taken) {
        types::MediaItem footage = item_at(1301, root_ / "v.mp4");
        footage.media_info.codec_video = "h264";
        footage.media_info.width = 1920;
        footage.media_info.height = 1080;
        footage.media_info.duration = 20;
        types::Sequence sequence;
        sequence.id = kCut;
        sequence.width = 1920;
        sequence.height = 1080;
        sequence.fps = 30;
        auto picture = lane(kPictureLane, types::TrackType::Video);
        picture.clips.emplace_back(clip_on(kUnderClip, kPictureLane, 2, 6));
        auto upper = lane(kUpperLane, types::TrackType::Video);
        if (upper_taken) upper.clips.emplace_back(clip_on(kUpperClip, kUpperLane, 4, 8));
        auto sound = lane(kSoundLane, types::TrackType::Audio);
        sound.clips.emplace_back(clip_on(kSoundClip, kSoundLane, 0, 4));
        sequence.tracks = {picture, upper, sound};
        edit([&](types::ProjectState& p) {
            p.media_items = {footage};
            p.sequences = {sequence};
            p.active_sequence_id = kCut;
        });
    }

    ToolOutcome dispatch(std::string args, bool staged) {
        ToolCall call;
        call.name = "create_text_overlay";
        call.args = std::move(args);
        call.app = &app_;
        call.state = state_;
        call.staged_apply = staged;
        return runtime::block_on(dispatch_tool(std::move(call)));
    }
    static std::string overlay_args(const Json& spec, const std::string& clip_id) {
        return Json{{"spec", spec}, {"clip_id", clip_id}}.dump();
    }

    std::vector<std::string> undo_labels() {
        return runtime::block_on([&]() -> runtime::Task<std::vector<std::string>> {
            auto stack = co_await state_->project.undo.lock();
            std::vector<std::string> labels;
            for (const auto& e : stack->entries()) labels.push_back(e.label);
            co_return labels;
        }());
    }
    // Each round starts as a fresh window: no history, no generated document.
    void forget_history_and_documents() {
        runtime::block_on([&]() -> runtime::Task<void> {
            auto stack = co_await state_->project.undo.lock();
            stack->clear();
        }());
        fs::remove_all(root_ / "Graphics");
    }
    std::optional<utils::Uuid> lane_of(const std::string& clip_id) {
        const types::ProjectState now = project();
        for (const auto& track : now.sequences.front().tracks) {
            for (const auto& c : track.clips) {
                if (c.id().to_string() == clip_id) return track.id;
            }
        }
        return std::nullopt;
    }
};

TEST_F(DispatchTextOverlay, PlacesOverTheClipAsOneUndoStepWithOrWithoutApproval) {
    ASSERT_NE(route_of("create_text_overlay"), nullptr);
    EXPECT_TRUE(route_of("create_text_overlay")->staged);

    // Adding a layer needs no approval: a live call and a replayed,
    // approved one both place it.
    for (const bool staged : {false, true}) {
        SCOPED_TRACE(staged ? "staged" : "live");
        install(true);
        forget_history_and_documents();
        const types::ProjectState before = project();

        const ToolOutcome placed = dispatch(overlay_args(kThread, kUnderClip.to_string()), staged);
        ASSERT_FALSE(placed.is_error) << placed.result;
        const Json object = Json::parse(placed.result);
        // The upper lane is taken over the clip's span: the layer goes on a
        // new video lane, which is part of the same undo step.
        const std::string clip_id = object.at("clip_id").get<std::string>();
        const std::optional<utils::Uuid> layer_lane = lane_of(clip_id);
        ASSERT_TRUE(layer_lane);
        EXPECT_EQ(layer_lane->to_string(), object.at("track_id"));
        EXPECT_NE(*layer_lane, kUpperLane);
        EXPECT_EQ(project().sequences.front().tracks.size(), 4u);
        EXPECT_EQ(object.at("name"), "Text Overlay Hi there");
        EXPECT_EQ(object.at("duration_sec"), 4);
        EXPECT_EQ(undo_labels(), std::vector<std::string>{"Add Text Overlay"});

        ok("undo", Json::object());
        EXPECT_FALSE(lane_of(clip_id));
        EXPECT_EQ(project().sequences.front().tracks, before.sequences.front().tracks);
    }
}

TEST_F(DispatchTextOverlay, ArgumentsThatDoNotReadChangeNothing) {
    install(false);
    struct Case {
        const char* name;
        std::string args;
    };
    const Case cases[] = {
        {"not JSON", "spec please"},
        {"a string", R"("x")"},
        {"an array", "[]"},
        {"null", "null"},
        {"no clip id", Json{{"spec", kThread}}.dump()},
        {"no spec", Json{{"clip_id", kUnderClip.to_string()}}.dump()},
        {"an empty spec", Json{{"spec", Json::object()}, {"clip_id", kUnderClip.to_string()}}.dump()},
        {"a numeric clip id", Json{{"spec", kThread}, {"clip_id", 7}}.dump()},
        {"a truncated object", R"({"spec":{"version":1,"kind":)"},
    };
    const types::ProjectState before = project();
    for (const Case& c : cases) {
        const ToolOutcome outcome = dispatch(c.args, true);
        EXPECT_TRUE(outcome.is_error) << c.name;
        const Json answer = Json::parse(outcome.result, nullptr, false);
        ASSERT_TRUE(answer.is_object() && answer.contains("error")) << c.name << ": " << outcome.result;
        const std::string message = answer.at("error").get<std::string>();
        EXPECT_TRUE(message.starts_with("invalid args for create_text_overlay: ")) << c.name << ": " << message;
        EXPECT_GT(message.size(), std::string_view("invalid args for create_text_overlay: ").size()) << c.name;
    }
    // A clip the sequence does not hold is the placement's own refusal,
    // still before anything is written.
    const ToolOutcome unknown = dispatch(overlay_args(kThread, fixed_id(1999).to_string()), true);
    EXPECT_TRUE(unknown.is_error);
    EXPECT_EQ(Json::parse(unknown.result).at("error"),
              "Agent tool rejected: no clip " + fixed_id(1999).to_string() + " in the active sequence");

    EXPECT_EQ(project().sequences, before.sequences);
    EXPECT_EQ(project().media_items, before.media_items);
    EXPECT_EQ(undo_entries(), 0u);
    EXPECT_FALSE(fs::exists(root_ / "Graphics"));
    EXPECT_TRUE(app_.emitted().empty());
}

}  // namespace dispatch_overlay_test
}  // namespace tavik::commands::agent_tools
