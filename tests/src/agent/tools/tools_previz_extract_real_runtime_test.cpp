// scene_extract on the real MLT runtime, with an in-process page painter in
// place of the browser: a still of the agent's canvas scene becomes a PNG in
// the project folder and a media item of the bin, answered with its kind.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/tools_previz_scene.hpp"
#include "html_composition/frames.hpp"
#include "html_composition/probe.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::tools_previz {
namespace {

namespace fs = std::filesystem;
namespace frames = html_composition_frames;
using Json = nlohmann::json;

// Every page an opaque grey at its own size.
class PzGreyPainter : public frames::FrameRenderer {
public:
    frames::FrameResult render(const fs::path& document, const std::optional<std::string>&, double) override {
        const auto info = html_composition::probe(document);
        if (!info) return std::unexpected(frames::FrameRenderError::failed("no composition"));
        frames::HtmlFrame frame;
        frame.width = info->width;
        frame.height = info->height;
        frame.pixels.assign(std::size_t(frame.width) * frame.height * 4, 0x80);
        return frame;
    }
    void invalidate(const fs::path&) override {}
};

TEST(PrevizSceneExtract, AStillOfTheCanvasSceneLandsInTheBin) {
    test::ScratchDir scratch{"previz-scene-extract"};
    std::optional<std::string> saved_cache;
    if (const char* cache = std::getenv("XDG_CACHE_HOME")) saved_cache = cache;
    const fs::path base = fs::canonical(scratch.path());
    ::setenv("XDG_CACHE_HOME", (base / "cache").c_str(), 1);
    const fs::path root = base / "Film";
    fs::create_directories(root / ".tavik");
    auto state = state::app::testing::make_main_state("Film");
    runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
        auto project = co_await s.project.project.write();
        project->project_info.file_path = std::move(entry);
    }(*state, (root / ".tavik" / "project.tavik").string()));
    ipc::testing::FakeApp app;
    auto sessions = std::make_shared<ipc::testing::FakeSessions>();
    sessions->main_session = std::make_shared<state::ProjectSession>(state);
    ASSERT_TRUE(app.managed().manage<ipc::ProjectSessionsView>(sessions));
    ASSERT_TRUE(app.managed().manage<mlt::MltRuntime>(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime())));
    auto painter = std::make_shared<PzGreyPainter>();
    frames::install_renderer(painter);

    const auto call = [&](const char* tool, const std::string& args) {
        return runtime::block_on(execute(tool, args, &app, state, false));
    };
    ASSERT_FALSE(call("scene_stage", R"({"scene":"Kitchen","set":[{"id":"t1","name":"Table","kind":"table",
        "position":[0,0,0],"size":[1.2,0.75,0.8]}]})").is_error);
    ASSERT_FALSE(call("scene_set_camera", R"({"scene":"Kitchen","cameras":[{"id":"c1","code":"1A","in":0,"out":2,
        "marks":[{"t":0,"position":[0,1.6,4],"target":[0,1,0],"focal":35}]}]})").is_error);
    const ToolOutcome still =
        call("scene_extract", R"({"scene":"Kitchen","camera":"c1","selection":{"kind":"frame","time_sec":0.5}})");
    frames::install_renderer(nullptr);
    if (saved_cache) {
        ::setenv("XDG_CACHE_HOME", saved_cache->c_str(), 1);
    } else {
        ::unsetenv("XDG_CACHE_HOME");
    }
    ASSERT_FALSE(still.is_error) << still.result;
    const Json answer = Json::parse(still.result);
    EXPECT_EQ(answer["kind"], "image");
    EXPECT_EQ(answer["camera"], "c1");
    EXPECT_EQ(answer["scene"], "Kitchen");
    const fs::path file = answer["file_path"].get<std::string>();
    EXPECT_TRUE(fs::is_regular_file(file)) << file;
    EXPECT_EQ(file.extension(), ".png");
    EXPECT_TRUE(file.filename().string().starts_with("1A-frame-")) << file;
    const bool listed = runtime::block_on([](state::app::AppState& s, std::string id) -> runtime::Task<bool> {
        auto project = co_await s.project.project.read();
        for (const auto& item : project->media_items) {
            if (item.id.to_string() == id) co_return true;
        }
        co_return false;
    }(*state, answer["media_id"].get<std::string>()));
    EXPECT_TRUE(listed);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_previz
