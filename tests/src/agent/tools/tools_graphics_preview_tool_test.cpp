// The preview tool's own rules: the reference clamp, the graphic's holds,
// and the refusals that come before any engine is needed.

#include "agent/tools/tools_graphics_preview_tool.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::tools_graphics_preview {
namespace {

TEST(PreviewGraphicClamp, ReferenceTimesAndHolds) {
    const std::optional<ReferenceSpan> two_at_25{ReferenceSpan{2.0, 25.0}};
    EXPECT_DOUBLE_EQ(clamp_reference(2.5, two_at_25), 1.96);
    EXPECT_DOUBLE_EQ(clamp_reference(1.7, two_at_25), 1.7);
    EXPECT_DOUBLE_EQ(clamp_reference(9.0, ReferenceSpan{2.0, std::nullopt}), 1.999);
    EXPECT_DOUBLE_EQ(clamp_reference(9.0, ReferenceSpan{0.02, 25.0}), 0.0);
    EXPECT_DOUBLE_EQ(clamp_reference(9.0, ReferenceSpan{0.0, 25.0}), 9.0);
    EXPECT_DOUBLE_EQ(clamp_reference(9.0, std::nullopt), 9.0);

    using Spans = std::vector<tools_graphics_motion::Span>;
    // Steps s[k]: frame i held when s[i + 1] < 0.1. Frames 0..5 held (s[1..6]
    // still), frame 6 moves on: [0, 7/30). A hold that runs to the end lasts to d.
    std::vector<double> steps{0, 0, 0, 0, 0, 0, 0, 5, 5, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(graphic_holds(steps, 0.5), (Spans{{0.0, 7.0 / 30}, {8.0 / 30, 0.5}}));
    // Runs under 0.15 s are dropped: 4 held frames end at 5/30 (0.1667 kept),
    // 3 at 4/30 (dropped).
    EXPECT_EQ(graphic_holds(std::vector<double>{0, 0, 0, 0, 0, 5, 5}, 1.0), (Spans{{0.0, 5.0 / 30}}));
    EXPECT_EQ(graphic_holds(std::vector<double>{0, 0, 0, 0, 5, 5, 5}, 1.0), Spans{});
    EXPECT_EQ(graphic_holds(std::vector<double>{}, 1.0), Spans{});
    EXPECT_EQ(graphic_holds(std::vector<double>{0}, 1.0), Spans{});
}

TEST(PreviewGraphicRefusals, BeforeAnythingIsRendered) {
    types::MediaItem video;
    video.id = utils::Uuid::v4();
    video.file_path = "/m/clip.mp4";
    video.file_name = "clip.mp4";
    video.media_info.codec_video = "h264";
    video.media_info.duration = 4;
    types::MediaItem graphic = video;
    graphic.id = utils::Uuid::v4();
    graphic.file_path = "/m/Graphics/card.html";
    graphic.file_name = "card.html";
    graphic.media_info.codec_video = "html-composition";
    types::ProjectState project;
    project.media_items = {video, graphic};
    auto state = state::app::AppState::create(project, 10);
    ipc::testing::FakeApp app;
    const auto call = [&](std::string args) {
        return runtime::block_on(dispatch_tool(ToolCall{"preview_graphic", std::move(args), &app, state, {}}));
    };
    const std::string id = video.id.to_string();
    const std::string other = utils::Uuid::v4().to_string();
    struct Row {
        std::string args;
        std::string answer;
    };
    for (const Row& row : std::vector<Row>{
             {R"({"media_id":"nope"})",
              R"({"code":"AgentToolRejected","error":"Agent tool rejected: invalid media_id: nope"})"},
             {R"({"media_id":")" + id + R"("})",
              R"({"code":"AgentToolRejected","error":"Agent tool rejected: )" + id +
                  R"( is not a graphic in the media bin"})"},
             {R"({"media_id":")" + other + R"(","reference":"clip.mp4"})",
              R"({"code":"AgentToolRejected","error":"Agent tool rejected: )" + other +
                  R"( is not a graphic in the media bin"})"},
         }) {
        SCOPED_TRACE(row.args);
        const ToolOutcome outcome = call(row.args);
        EXPECT_TRUE(outcome.is_error);
        EXPECT_EQ(outcome.result, row.answer);
    }
    // A reference the resolver does not find fails with its message.
    const ToolOutcome unknown =
        call(R"({"media_id":")" + graphic.id.to_string() + R"(","reference":"nothing-like-it.mov"})");
    EXPECT_TRUE(unknown.is_error);
    EXPECT_TRUE(nlohmann::json::parse(unknown.result).contains("error")) << unknown.result;
    // Unreadable arguments: the plain error with the reader's message.
    for (const std::string args : {R"({"times":[1]})", "[1]", R"({"media_id":"x","times":"soon"})", "{"}) {
        SCOPED_TRACE(args);
        const ToolOutcome outcome = call(args);
        EXPECT_TRUE(outcome.is_error);
        const nlohmann::json answer = nlohmann::json::parse(outcome.result);
        EXPECT_FALSE(answer.contains("code")) << outcome.result;
        EXPECT_EQ(answer.at("error").get<std::string>().rfind("invalid args for preview_graphic: ", 0), 0u)
            << outcome.result;
    }
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_graphics_preview
