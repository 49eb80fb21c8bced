// Generated videos of the AI studio are probed through the real render
// engine for their length, rate and size; a file the engine cannot open is
// an error of the call, not a refusal.

#include "agent/tools/look_target.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::look_target {
namespace {

namespace fs = std::filesystem;

TEST(LookTargetRealRuntime, GeneratedVideosAreProbedByTheEngine) {
    test::ScratchDir scratch{"look-target-real"};
    const fs::path root = scratch.path() / "workspace";
    const fs::path media = root / ".tavik" / "ai-studio" / "media";
    fs::create_directories(media / "results");
    fs::create_directories(media / "clips");
    std::ofstream(root / ".tavik" / "project.tavik") << "{}";
    ASSERT_TRUE(test::make_media_with_ffmpeg(
        media / "results" / "gen-1.mp4", "-f lavfi -i testsrc2=size=320x240:rate=25:duration=2 -pix_fmt yuv420p"));
    ASSERT_TRUE(test::make_media_with_ffmpeg(
        media / "clips" / "clip-walk.mp4", "-f lavfi -i testsrc2=size=160x120:rate=30:duration=1 -pix_fmt yuv420p"));
    std::ofstream(media / "results" / "broken.mp4") << "not a video";

    ipc::testing::FakeApp app;
    app.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
    types::ProjectState project;
    project.project_info.file_path = (root / ".tavik" / "project.tavik").string();
    auto state = state::app::AppState::create(project, 10);

    auto resolved = runtime::block_on(resolve_look_target({&app, state, {}}, "gen-1"));
    ASSERT_TRUE(resolved) << resolved.error().to_string();
    const auto* generated = std::get_if<LookTarget>(&*resolved);
    ASSERT_NE(generated, nullptr);
    EXPECT_EQ(generated->kind, types::MediaKindValue::Video);
    EXPECT_EQ(generated->provenance, "tavik_generated");
    EXPECT_EQ(generated->label, "gen-1");
    EXPECT_NEAR(generated->duration, 2.0, 0.05);
    ASSERT_TRUE(generated->fps);
    EXPECT_NEAR(*generated->fps, 25.0, 0.01);
    EXPECT_EQ(generated->width, 320u);
    EXPECT_EQ(generated->height, 240u);
    EXPECT_TRUE(generated->references.empty());

    auto clip = runtime::block_on(resolve_look_target({&app, state, {}}, "walk"));
    ASSERT_TRUE(clip) << clip.error().to_string();
    const auto* imported = std::get_if<LookTarget>(&*clip);
    ASSERT_NE(imported, nullptr);
    EXPECT_EQ(imported->provenance, "user_imported");
    EXPECT_EQ(imported->width, 160u);
    ASSERT_TRUE(imported->fps);
    EXPECT_NEAR(*imported->fps, 30.0, 0.01);

    auto broken = runtime::block_on(resolve_look_target({&app, state, {}}, "broken"));
    EXPECT_FALSE(broken);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::look_target
