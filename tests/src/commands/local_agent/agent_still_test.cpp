// `agent_generate_image` through the dispatcher: the checks in their order,
// the ChatGPT route of this connection (which answers its unavailable
// message and writes nothing), and a stand-in renderer whose PNG is stored
// in the project's chat-media folder with its pixel size.
#include "commands/local_agent/agent_still.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "agent/tools/still_for_page.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::local_agent {
namespace {

namespace fs = std::filesystem;
namespace imagegen = agent_tools::tools_imagegen;
using json = nlohmann::json;

// A PNG header naming `width` × `height`, then a few bytes.
std::vector<unsigned char> png_of(std::uint32_t width, std::uint32_t height) {
    std::vector<unsigned char> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(v >> shift));
    }
    bytes.insert(bytes.end(), {8, 6, 0, 0, 0});
    return bytes;
}

// The page's form of an AgentToolRejected failure.
std::string rejected(const std::string& details) {
    return "error:" + json{{"code", "AgentToolRejected"}, {"details", details}}.dump();
}

class AgentStillCommand : public ::testing::Test {
protected:
    void SetUp() override {
        auto registered = register_agent_still_commands(dispatcher_);
        ASSERT_TRUE(registered) << registered.error().to_string();
        state::manage_project_sessions(app_.managed(), sessions_);
    }
    void TearDown() override { imagegen::set_still_renderer_for_tests(std::nullopt); }

    void open_project() {
        runtime::block_on([](state::app::AppState& s, std::string path) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(path);
        }(*state_, (dir_.path() / ".tavik" / "project.tavik").string()));
    }
    std::string invoke(json body) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call("agent_generate_image", std::move(body), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }
    fs::path chat_media() const { return dir_.path() / ".tavik" / "agent" / "chat-media"; }

    test::ScratchDir dir_{"agent-still"};
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state();
    std::shared_ptr<state::ProjectSessions> sessions_ = std::make_shared<state::ProjectSessions>(state_);
};

TEST_F(AgentStillCommand, ChecksComeInOrderAndTheSubscriptionRouteIsUnavailable) {
    std::vector<std::string> refs(17, "ref.png");
    struct Case {
        json body;
        std::string inner;  // after "generate_image: "
    };
    const std::vector<Case> cases = {
        // The provider check wins over an empty prompt and a bad size.
        {{{"prompt", ""}, {"model", "local:gemini:pro"}, {"size", "9x9"}},
         "Gemini subscription access through Antigravity is disabled to protect your Google account: Google's "
         "consumer plans do not support third-party app wrappers. Choose a supported model explicitly; no fallback "
         "was run."},
        {{{"prompt", "x"}, {"model", "local:claude"}}, "a Claude subscription does not render stills"},
        {{{"prompt", "x"}, {"model", "local:other:m"}}, "local:other:m names no subscription that renders stills"},
        {{{"prompt", "x"}, {"references", refs}}, "this plan takes at most 16 reference images"},
        {{{"prompt", "x"}, {"size", "1152x2048"}},
         "size must be one of auto, 1024x1024, 1536x1024, 1024x1536, 2048x2048, 2048x1152, 3840x2160, 2160x3840"},
        {{{"prompt", "  \t"}}, "prompt is empty"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(invoke(c.body), rejected("generate_image: " + c.inner))
            << c.body.dump();
    }
    // A model id without the prefix is ignored; with no project, nothing renders.
    EXPECT_EQ(invoke({{"prompt", "a door"}, {"model", "gpt-whatever"}}),
              rejected("no project open"));

    open_project();
    refs.pop_back();  // 16 pass on
    EXPECT_EQ(invoke({{"prompt", "a door"}, {"model", "local:codex"}, {"references", refs}}),
              rejected("generate_image: " +
                       std::string(::tavik::local_agent::image_route::kImageGenerationUnavailable)));
    EXPECT_FALSE(fs::exists(chat_media()));
}

TEST_F(AgentStillCommand, AStandInRenderIsStoredWithItsSize) {
    std::vector<std::string> seen;
    imagegen::set_still_renderer_for_tests(
        [&seen](std::string prompt, std::string size, std::vector<std::string> references)
            -> runtime::Task<std::expected<::tavik::local_agent::image_route::GeneratedImage, std::string>> {
            seen = {prompt, size, std::to_string(references.size())};
            ::tavik::local_agent::image_route::GeneratedImage image;
            image.bytes = png_of(1536, 1024);
            if (prompt == "revise") image.revised_prompt = "a revised door";
            co_return image;
        });
    open_project();
    const std::string shown = invoke({{"prompt", " a red door "}, {"size", "1536x1024"}, {"references", {"a.png"}}});
    ASSERT_TRUE(shown.starts_with("json:")) << shown;
    const json result = json::parse(shown.substr(5));
    EXPECT_EQ(seen, (std::vector<std::string>{" a red door ", "1536x1024", "1"}));  // untrimmed prompt sent
    EXPECT_EQ(result["width"], 1536);
    EXPECT_EQ(result["height"], 1024);
    EXPECT_EQ(result["model"], "gpt-image-2.6-sunburst");
    EXPECT_TRUE(result["revised_prompt"].is_null());
    EXPECT_EQ(result["shown_to_user"], std::string(imagegen::kStillShownToUser));
    const fs::path path = result["path"].get<std::string>();
    EXPECT_EQ(path.parent_path(), chat_media());
    EXPECT_TRUE(path.filename().string().starts_with("image-"));
    EXPECT_EQ(path.extension(), ".png");
    EXPECT_EQ(fs::file_size(path), png_of(1536, 1024).size());

    // Two in the same second get different names; no size means "auto".
    const json second = json::parse(invoke({{"prompt", "revise"}}).substr(5));
    EXPECT_EQ(seen[1], "auto");
    EXPECT_EQ(second["revised_prompt"], "a revised door");
    EXPECT_NE(second["path"], result["path"]);
    EXPECT_EQ(std::distance(fs::directory_iterator(chat_media()), fs::directory_iterator()), 2);
}

}  // namespace
}  // namespace tavik::commands::local_agent
