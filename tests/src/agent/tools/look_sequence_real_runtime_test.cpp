// look_at_sequence on the real MLT runtime: a one-clip sequence of ffmpeg's
// testsrc2 looked at through the dispatcher, at its edit points and at given
// times, its sheets read back from the preview store as PNG pictures.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/look_sequence.hpp"
#include "agent/tools/tool_ctx.hpp"
#include "mlt_engine/warp_stabilizer.hpp"
#include "runtime/runtime.hpp"
#include "server/kept_previews.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::look_sequence {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Width and height from a PNG's IHDR; zeros when the bytes are no PNG.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::vector<std::uint8_t>& bytes) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (bytes.size() < 24 || !std::equal(signature, signature + 8, bytes.begin())) return {0, 0};
    const auto be = [&](std::size_t at) {
        return (std::uint32_t(bytes[at]) << 24) | (std::uint32_t(bytes[at + 1]) << 16) |
            (std::uint32_t(bytes[at + 2]) << 8) | std::uint32_t(bytes[at + 3]);
    };
    return {be(16), be(20)};
}

class LookSequenceTool : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(scratch_.path() / "warp");
        auto started =
            mlt_engine::WarpStabilizerAnalysisCoordinator::start(mlt::test::real_runtime(), scratch_.path() / "warp");
        ASSERT_TRUE(started) << started.error().message();
        app_.managed().manage(std::move(*started));
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));

        const fs::path source = scratch_.path() / "source.mp4";
        ASSERT_TRUE(test::make_media_with_ffmpeg(
            source, "-f lavfi -i testsrc2=size=640x360:rate=30:duration=5 -pix_fmt yuv420p -c:v libx264"));
        auto item = test::probe_media_item(source);
        ASSERT_TRUE(item);
        item->id = media_;
        types::ProjectState project;
        project.sequences = {
            test::one_clip_sequence({.media = media_, .width = 640, .height = 360, .fps = 30, .length = 5})};
        const fs::path short_source = scratch_.path() / "short.mp4";
        ASSERT_TRUE(test::make_media_with_ffmpeg(
            short_source, "-f lavfi -i smptebars=size=320x180:rate=30:duration=2 -pix_fmt yuv420p -c:v libx264"));
        auto short_item = test::probe_media_item(short_source);
        ASSERT_TRUE(short_item);
        const fs::path still = scratch_.path() / "still.png";
        ASSERT_TRUE(test::make_media_with_ffmpeg(still, "-f lavfi -i color=c=red:size=64x36 -frames:v 1"));
        auto still_item = test::probe_media_item(still);
        ASSERT_TRUE(still_item);
        const fs::path hold = scratch_.path() / "hold.mp4";
        ASSERT_TRUE(test::make_media_with_ffmpeg(
            hold, "-f lavfi -i color=c=gray:size=640x360:rate=30:duration=5 -pix_fmt yuv420p -c:v libx264"));
        auto hold_item = test::probe_media_item(hold);
        ASSERT_TRUE(hold_item);
        hold_ = hold_item->id;
        project.media_items = {*item, *short_item, *still_item, *hold_item};
        project.active_sequence_id = test::OneClip{}.sequence;
        state_ = state::app::AppState::create(std::move(project), 10);
    }

    ToolOutcome call(const Json& args) {
        return runtime::block_on(dispatch_tool(ToolCall{"look_at_sequence", args.dump(), &app_, state_, {}}));
    }

    test::ScratchDir scratch_{"look-sequence"};
    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> state_;
    utils::Uuid media_ = utils::Uuid::v4();
    utils::Uuid hold_;
};

TEST_F(LookSequenceTool, EditPointsMakeOneSheetOfTheFirstAndLastFrame) {
    const ToolOutcome outcome = call(Json::object());
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const Json answer = Json::parse(outcome.result);
    EXPECT_EQ(answer["sequence"], "One clip");
    EXPECT_EQ(answer["edit_points"], 2);
    EXPECT_FALSE(answer.contains("not_shown"));
    EXPECT_FALSE(answer.contains("pairs"));
    EXPECT_EQ(answer["moments"], "2 moment(s) in 1 picture(s), tiles left to right then top to bottom, each with "
                                 "its timeline time under it: 00:00:00:00, 00:00:04:29");
    EXPECT_EQ(answer["timecodes"], "HH:MM:SS:FF at 30 fps: FF counts frames 00-29, not hundredths of a second "
                                   "(00:00:01:29, then 00:00:02:00)");
    ASSERT_EQ(answer["frames"].size(), 1U);
    EXPECT_EQ(answer["frames"][0]["label"], "One clip");
    auto sheet = server::kept_previews::take_preview_png(answer["frames"][0]["local_image_id"].get<std::string>());
    ASSERT_TRUE(sheet);
    const auto [w, h] = png_size(*sheet);
    // Two 16:9 tiles with their captions: wider than one frame, not taller
    // than the sheet's side limit.
    EXPECT_GT(w, 640U);
    EXPECT_GT(h, 0U);
    EXPECT_LE(std::max(w, h), 1280U + 64U);
}

TEST_F(LookSequenceTool, GivenTimesSplitIntoSheetsAndALoneFrameIsItsOwnPicture) {
    std::vector<double> times;
    for (int i = 0; i < 31; ++i) times.push_back(i * 0.15);
    const ToolOutcome outcome = call({{"times", times}});
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const Json answer = Json::parse(outcome.result);
    EXPECT_FALSE(answer.contains("edit_points"));
    ASSERT_EQ(answer["frames"].size(), 3U);
    EXPECT_EQ(answer["frames"][1]["label"], "One clip (2 of 3)");
    EXPECT_EQ(answer["moments"].get<std::string>().rfind("30 moment(s) in 3 picture(s)", 0), 0U);
    for (const Json& frame : answer["frames"]) {
        auto bytes = server::kept_previews::take_preview_png(frame["local_image_id"].get<std::string>());
        ASSERT_TRUE(bytes);
        EXPECT_GT(png_size(*bytes).first, 0U);
    }

    const ToolOutcome one = call({{"times", {2.0}}});
    ASSERT_FALSE(one.is_error) << one.result;
    const Json single = Json::parse(one.result);
    auto bytes = server::kept_previews::take_preview_png(single["frames"][0]["local_image_id"].get<std::string>());
    ASSERT_TRUE(bytes);
    // The frame itself, at the sequence's size, without a caption band.
    EXPECT_EQ(png_size(*bytes), std::make_pair(640U, 360U));
}

TEST_F(LookSequenceTool, AReferenceSitsBesideEveryFrameAndEndsBlank) {
    // One frame beside the reference: a JPEG pair, marked for detail.
    const ToolOutcome one = call({{"times", {1.0}}, {"reference", " short.mp4 "}});
    ASSERT_FALSE(one.is_error) << one.result;
    const Json single = Json::parse(one.result);
    EXPECT_EQ(single["reference"], "short.mp4");
    EXPECT_EQ(single["pairs"].get<std::string>().rfind("Each tile: the reference at that second on the left", 0), 0U);
    EXPECT_EQ(single["frames"][0]["detail"], "fine");
    auto jpeg = server::kept_previews::take_preview_png(single["frames"][0]["local_image_id"].get<std::string>());
    ASSERT_TRUE(jpeg);
    ASSERT_GE(jpeg->size(), 2U);
    EXPECT_EQ((*jpeg)[0], 0xFF);
    EXPECT_EQ((*jpeg)[1], 0xD8);

    // Past the 2 s reference the tile keeps a blank place and the call goes on.
    const ToolOutcome two = call({{"times", {1.0, 4.0}}, {"reference", "short.mp4"}});
    ASSERT_FALSE(two.is_error) << two.result;
    const Json pair = Json::parse(two.result);
    EXPECT_FALSE(pair["frames"][0].contains("detail"));
    auto sheet = server::kept_previews::take_preview_png(pair["frames"][0]["local_image_id"].get<std::string>());
    ASSERT_TRUE(sheet);
    EXPECT_GT(png_size(*sheet).first, 0U);

    const ToolOutcome still = call({{"reference", "still.png"}});
    ASSERT_TRUE(still.is_error);
    EXPECT_EQ(Json::parse(still.result)["error"],
              "Agent tool rejected: reference still.png is a still: a cut is set beside a video");
    const ToolOutcome missing = call({{"reference", "nothing-like-it"}});
    ASSERT_TRUE(missing.is_error);
    EXPECT_NE(Json::parse(missing.result)["error"].get<std::string>().find("no media matching"), std::string::npos);
}

TEST_F(LookSequenceTool, ACutThatHoldsWhileTheReferenceMovesIsShownWhereItStands) {
    runtime::block_on([](state::app::AppState& s, utils::Uuid hold) -> runtime::Task<void> {
        auto guard = co_await s.project.project.write();
        guard->sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>()->media_ref = hold;
    }(*state_, hold_));
    const ToolOutcome outcome = call({{"times", {1.0, 3.0}}, {"reference", "source.mp4"}});
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const Json answer = Json::parse(outcome.result);
    ASSERT_TRUE(answer.contains("stands_still")) << outcome.result;
    EXPECT_EQ(answer["stands_still"]["picture"].get<std::string>().rfind("The last picture: each stop's first", 0), 0U)
        << answer["stands_still"].dump();
    ASSERT_EQ(answer["frames"].size(), 2U);
    EXPECT_EQ(answer["frames"][1]["label"], "where it stands still");
    auto sheet = server::kept_previews::take_preview_png(answer["frames"][1]["local_image_id"].get<std::string>());
    ASSERT_TRUE(sheet);
    EXPECT_GT(png_size(*sheet).first, 0U);

    // The moving cut beside its own source holds nowhere.
    runtime::block_on([](state::app::AppState& s, utils::Uuid media) -> runtime::Task<void> {
        auto guard = co_await s.project.project.write();
        guard->sequences[0].tracks[0].clips[0].get_if<types::clip::Clip>()->media_ref = media;
    }(*state_, media_));
    const ToolOutcome moving = call({{"times", {1.0, 3.0}}, {"reference", "source.mp4"}});
    ASSERT_FALSE(moving.is_error) << moving.result;
    EXPECT_FALSE(Json::parse(moving.result).contains("stands_still")) << moving.result;
}

TEST_F(LookSequenceTool, ProgressCountsFramesAndACancelledCallStops) {
    ToolCtx ctx;
    ctx.tool_call_id = "look-1";
    const ToolOutcome outcome = runtime::block_on(
        dispatch_tool(ToolCall{"look_at_sequence", R"({"times":[0,1,2]})", &app_, state_, ctx}));
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    std::vector<std::uint64_t> done;
    for (const auto& event : app_.emitted()) {
        if (event.event != "agent-tool-progress") continue;
        EXPECT_EQ(event.payload["stage"], "Rendering frames");
        EXPECT_EQ(event.payload["total"], 3);
        done.push_back(event.payload["done"].get<std::uint64_t>());
    }
    EXPECT_EQ(done, (std::vector<std::uint64_t>{1, 2, 3}));

    cancel_tool_call("look-1");
    const ToolOutcome cancelled = runtime::block_on(
        dispatch_tool(ToolCall{"look_at_sequence", R"({"times":[0,1,2]})", &app_, state_, ctx}));
    forget_tool_call("look-1");
    ASSERT_TRUE(cancelled.is_error);
    EXPECT_EQ(Json::parse(cancelled.result)["error"], "Agent tool rejected: cancelled by user");
}

TEST_F(LookSequenceTool, AnEmptySequenceOrNoActiveOneIsRefused) {
    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto guard = co_await s.project.project.write();
        guard->sequences[0].tracks[0].clips.clear();
    }(*state_));
    const ToolOutcome empty = call(Json::object());
    ASSERT_TRUE(empty.is_error);
    EXPECT_EQ(Json::parse(empty.result)["error"],
              "Agent tool rejected: the sequence is empty \xE2\x80\x94 place a clip first");

    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto guard = co_await s.project.project.write();
        guard->active_sequence_id.reset();
    }(*state_));
    EXPECT_TRUE(call(Json::object()).is_error);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::look_sequence
