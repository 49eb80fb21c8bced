// Releasing live preview baselines through the dispatcher.

#include "commands/metal_preview/program_live.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../../ipc/ipc_test_support.hpp"
#include "ipc/dispatch.hpp"
#include "src/preview/fake_view_host.hpp"

namespace tavik::commands::metal_preview::program {
namespace {

using nlohmann::json;

TEST(ProgramLiveCommands, ReleaseBaselinesByIdThroughTheDispatcher) {
    preview::testing::RenderFixture f;
    ipc::testing::FakeApp app;
    app.managed().manage(f.state);
    ipc::CommandDispatcher dispatcher;
    ASSERT_TRUE(register_commands(dispatcher));
    const auto call = [&](const std::string& command, json args) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(dispatcher.invoke(ipc::testing::make_call(command, args, "main", &app, r)));
        return ipc::testing::show(r.wait());
    };

    const auto grey = preview::testing::solid_bgra(8, 4, {9, 9, 9, 255});
    const auto color = f.state->store_program_color_baseline({grey, 8, 4}, {8, 4}, {});
    ASSERT_TRUE(color);
    preview::SpatialBaselineInput spatial;
    spatial.frame = {grey, 8, 4};
    const auto moving = f.state->store_program_spatial_baseline(spatial);
    ASSERT_TRUE(moving);

    // A stale id releases nothing.
    EXPECT_EQ(call("release_program_color_baseline", {{"baselineId", *color + 100}}), "json:null");
    EXPECT_EQ(f.state->render_program_color_grade(*color, nullptr), true);
    EXPECT_EQ(call("release_program_color_baseline", {{"baselineId", *color}}), "json:null");
    EXPECT_EQ(f.state->render_program_color_grade(*color, nullptr), false);

    EXPECT_EQ(call("release_program_spatial_baseline", {{"baselineId", *moving}}), "json:null");
    bool empty = false;
    f.state->with_inner([&](preview::MetalPreviewInner& inner) { empty = inner.spatial_baselines.empty(); });
    EXPECT_TRUE(empty);

    // A missing id is a reading failure, answered before the body runs.
    EXPECT_NE(call("release_program_spatial_baseline", json::object()), "json:null");
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program
