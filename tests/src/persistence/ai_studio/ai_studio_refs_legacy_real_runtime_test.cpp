// Ghost media of a legacy graph probed through the application's own bounded
// probe on the real MLT runtime: a clip made by ffmpeg joins the bin with the
// facts the probe read, while a path that climbs out of the project and the
// absolute paths of a server's graph are never handed to the probe.

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "persistence/ai_studio/ai_studio_refs_legacy.hpp"
#include "runtime/runtime.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kRealGhostClipId = "00000001-0000-4000-8000-000000000000";
constexpr const char* kRealGhostEscapeId = "00000002-0000-4000-8000-000000000000";

json real_ghost_source(const std::string& id, const std::string& file_path) {
    return json{{"kind", "media-source"}, {"data", {{"source", {{"mediaItemId", id}, {"filePath", file_path}}}}}};
}

class GhostMediaRealProbe : public ::testing::Test {
protected:
    void SetUp() override {
        app_.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        clip_ = scratch_.path() / "media" / "ghost.mp4";
        // A clip the project's own folder also holds, reachable only by
        // climbing out of the sidecar.
        escaped_ = root() / "x.mp4";
        const std::string arguments = "-f lavfi -i testsrc2=size=320x180:rate=25:duration=1 -c:v libx264 -pix_fmt yuv420p";
        if (!test::make_media_with_ffmpeg(clip_, arguments) || !test::make_media_with_ffmpeg(escaped_, arguments)) {
            GTEST_SKIP() << "ffmpeg could not make the clips";
        }
    }
    fs::path root() const { return scratch_.path() / "film"; }
    json graph() const {
        return json::array({real_ghost_source(kRealGhostClipId, clip_.string()),
                            real_ghost_source(kRealGhostEscapeId, "${PROJECT}/../x.mp4")});
    }

    test::ScratchDir scratch_{"ghost-real-probe"};
    ipc::testing::FakeApp app_;
    fs::path clip_;
    fs::path escaped_;
};

TEST_F(GhostMediaRealProbe, ALocalClipIsProbedAndAddedWhileEscapesAndServerPathsAreNot) {
    GhostMediaProbe probe = app_ghost_media_probe(app_);
    ASSERT_TRUE(probe) << "the app runs a media engine";

    json local = graph();
    types::ProjectState project;
    auto result = runtime::block_on(reconcile_legacy_graph_refs(local, project, root(), {probe, true}));
    EXPECT_EQ(result.probes_started, 1u);
    EXPECT_TRUE(result.media_added);
    ASSERT_EQ(project.media_items.size(), 1u);
    const types::MediaItem& added = project.media_items[0];
    EXPECT_EQ(added.id.to_string(), kRealGhostClipId);
    EXPECT_EQ(fs::path(added.file_path), clip_);
    EXPECT_EQ(added.media_info.width, 320u);
    EXPECT_EQ(added.media_info.height, 180u);
    EXPECT_EQ(local[0]["data"]["source"]["mediaItemId"], kRealGhostClipId);
    EXPECT_EQ(local[0]["data"]["source"].value("isOffline", false), false);
    // Climbing out of the sidecar names nothing, whatever lies there.
    EXPECT_EQ(local[1]["data"]["source"].value("isOffline", false), false);
    EXPECT_EQ(local[1]["data"]["source"]["mediaItemId"], kRealGhostEscapeId);

    // A team project's graph came from the server: its absolute paths name
    // nothing on this machine, though the file exists here.
    json shared = graph();
    types::ProjectState team_project;
    auto team = runtime::block_on(reconcile_legacy_graph_refs(shared, team_project, root(), {probe, false}));
    EXPECT_EQ(team.probes_started, 0u);
    EXPECT_FALSE(team.media_added);
    EXPECT_TRUE(team_project.media_items.empty());
}

}  // namespace
}  // namespace tavik::commands::project
