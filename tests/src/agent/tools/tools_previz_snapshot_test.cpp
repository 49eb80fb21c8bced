// scene_snapshot through the dispatcher with an in-process painter in place
// of the browser: pictures fit within 960 × 960 at up to three clamped
// moments of the camera's shot (the middle without times), graphics-only
// findings are filtered away, an engine that cannot draw names the scene
// time after two attempts, and an unchanged scene does not rewrite its page.
// One case draws the scene with the real browser and the page runtime.

#include "agent/tools/tools_previz_snapshot.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "html_composition/frames.hpp"
#include "server/kept_previews.hpp"
#include "src/commands/previz_extract/engine_pages.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-html-engine/engine.hpp"
#include "types/project.hpp"
#include "utils/png_decode.hpp"

namespace tavik::commands::agent_tools::tools_previz::snapshot_cases {
namespace {

namespace fs = std::filesystem;
namespace frames = html_composition_frames;
using Json = nlohmann::json;

// A 1920 × 1080 opaque frame per call, or a paint time-out while failing.
class SnapPainter : public frames::FrameRenderer {
public:
    frames::FrameResult render(const fs::path& document, const std::optional<std::string>&, double seconds) override {
        std::lock_guard lock(mutex_);
        times_.push_back(seconds);
        page_ = document;
        if (failing_) return std::unexpected(frames::FrameRenderError(frames::frame_render_error::PaintTimeout{50}));
        frames::HtmlFrame frame;
        frame.width = 1920;
        frame.height = 1080;
        frame.pixels.assign(std::size_t(frame.width) * frame.height * 4, 0xFF);
        return frame;
    }
    void invalidate(const fs::path&) override {}
    std::vector<double> times() {
        std::lock_guard lock(mutex_);
        return times_;
    }
    fs::path page() {
        std::lock_guard lock(mutex_);
        return page_;
    }
    void fail() {
        std::lock_guard lock(mutex_);
        failing_ = true;
    }

private:
    std::mutex mutex_;
    std::vector<double> times_;
    bool failing_ = false;
    fs::path page_;
};

class PrevizSnapshot : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::canonical(scratch_.path()) / "Film";
        fs::create_directories(root_ / ".tavik");
        std::ofstream(root_ / ".tavik" / "project.tavik") << "{}";
        runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(entry);
            types::Sequence sequence = test::one_clip_sequence({.width = 320, .height = 180, .fps = 25});
            project->sequences = {sequence};
            project->active_sequence_id = sequence.id;
        }(*state_, (root_ / ".tavik" / "project.tavik").string()));
        frames::install_renderer(painter_);
        frames::set_auditor(std::make_shared<const frames::AuditorHook>(
            [](const fs::path&, double) -> std::optional<std::string> {
                return R"([{"kind":"off-center"},{"kind":"small"},{"kind":"collision","detail":"a"},)"
                       R"({"kind":"number"},{"kind":"repeat"}])";
            }));
        ok("scene_stage", R"({"scene":"Kitchen","set":[{"id":"t1","name":"Table","kind":"table","position":[0,0,0],)"
                          R"("size":[1.2,0.75,0.8]}]})");
        ok("scene_set_camera", R"({"scene":"Kitchen","cameras":[
            {"id":"c1","code":"1A","in":1,"out":3,"marks":[{"t":1,"position":[0,1.6,4],"target":[0,1,0],"focal":35}]},
            {"id":"c2","code":"1B","in":2,"out":4,"marks":[{"t":2,"position":[1,1.6,4],"target":[0,1,0],"focal":35}]}]})");
    }
    void TearDown() override {
        frames::set_auditor(nullptr);
        frames::install_renderer(nullptr);
    }

    ToolOutcome run(std::string args) {
        return runtime::block_on(execute_tool("scene_snapshot", std::move(args), app_, state_, false));
    }
    Json ok(std::string name, std::string args) {
        const ToolOutcome outcome = runtime::block_on(execute_tool(name, args, app_, state_, false));
        EXPECT_FALSE(outcome.is_error) << name << " " << args << ": " << outcome.result;
        return Json::parse(outcome.result, nullptr, false);
    }
    std::vector<double> times_of(const Json& answer) {
        std::vector<double> times;
        for (const auto& frame : answer["frames"]) times.push_back(frame["time_sec"].get<double>());
        return times;
    }

    test::ScratchDir scratch_{"previz-snapshot"};
    fs::path root_;
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state("Film");
    ipc::testing::FakeApp app_;
    std::shared_ptr<SnapPainter> painter_ = std::make_shared<SnapPainter>();
};

TEST_F(PrevizSnapshot, UpToThreeClampedMomentsFitWithinTheBoundWithTheShotsFindingsOnly) {
    const Json middle = ok("scene_snapshot", R"({"scene":"Kitchen","camera":"c1"})");
    EXPECT_EQ(middle["code"], "1A");
    EXPECT_EQ(middle["camera"], "c1");
    EXPECT_EQ(middle["scene"], "Kitchen");
    EXPECT_EQ(times_of(middle), std::vector<double>{2.0});
    // The page's time is the scene time less the camera's in.
    EXPECT_EQ(painter_->times(), std::vector<double>{1.0});
    // The camera's own page, in the scene's ".shots" folder.
    const fs::path page = painter_->page();
    EXPECT_EQ(page.filename(), "1A.html");
    EXPECT_EQ(page.parent_path().filename(), ".shots");
    ASSERT_TRUE(fs::is_regular_file(page));

    const Json five = ok("scene_snapshot", R"({"scene":"Kitchen","camera":"c1","times":[0,9,1.5,2,2.5]})");
    EXPECT_EQ(times_of(five), (std::vector<double>{1.0, 2.999, 1.5}));
    for (const auto& frame : five["frames"]) {
        // Only what speaks of the staged shot is left.
        EXPECT_EQ(frame["issues"], Json::parse(R"([{"kind":"collision","detail":"a"}])")) << frame;
        auto png = server::kept_previews::take_preview_png(frame["local_image_id"].get<std::string>());
        ASSERT_TRUE(png);
        auto picture = utils::decode_png_rgba(std::span<const std::uint8_t>(*png), 1u << 24);
        ASSERT_TRUE(picture) << picture.error();
        EXPECT_EQ(picture->width, 960u);
        EXPECT_EQ(picture->height, 540u);
    }
    // Null times are no times; the shot code is not an id.
    EXPECT_EQ(times_of(ok("scene_snapshot", R"({"scene":"Kitchen","camera":"c2","times":null})")),
              std::vector<double>{3.0});
    const ToolOutcome by_code = run(R"({"scene":"Kitchen","camera":"1A"})");
    EXPECT_TRUE(by_code.is_error);
    EXPECT_NE(by_code.result.find("c1"), std::string::npos) << by_code.result;
}

TEST_F(PrevizSnapshot, AllFilteredLeavesNoIssuesAndAnUnchangedSceneKeepsItsPage) {
    frames::set_auditor(std::make_shared<const frames::AuditorHook>(
        [](const fs::path&, double) -> std::optional<std::string> { return R"([{"kind":"off-center"}])"; }));
    ok("scene_snapshot", R"({"scene":"Kitchen","camera":"c1"})");
    const fs::path page = painter_->page();
    ASSERT_TRUE(fs::is_regular_file(page));
    const auto written = fs::last_write_time(page);
    fs::last_write_time(page, written - std::chrono::hours(1));
    const Json again = ok("scene_snapshot", R"({"scene":"Kitchen","camera":"c1"})");
    EXPECT_FALSE(again["frames"][0].contains("issues")) << again;
    EXPECT_EQ(fs::last_write_time(page), written - std::chrono::hours(1));
    // An audit that is not a list is no finding and no failure.
    frames::set_auditor(std::make_shared<const frames::AuditorHook>(
        [](const fs::path&, double) -> std::optional<std::string> { return R"({"kind":"collision"})"; }));
    EXPECT_FALSE(ok("scene_snapshot", R"({"scene":"Kitchen","camera":"c1"})")["frames"][0].contains("issues"));
}

TEST_F(PrevizSnapshot, AnEngineThatCannotDrawNamesTheSceneTimeAfterTwoAttempts) {
    painter_->fail();
    const ToolOutcome failed = run(R"({"scene":"Kitchen","camera":"c1","times":[2,2.5]})");
    EXPECT_TRUE(failed.is_error);
    EXPECT_NE(failed.result.find("the HTML engine could not draw this shot at scene time 2 s: "), std::string::npos)
        << failed.result;
    // Both attempts at the first moment, and nothing after it.
    EXPECT_EQ(painter_->times(), (std::vector<double>{1.0, 1.0}));
}

// The real browser draws the staged scene through the camera: a picture of
// the shot fitted within the bound, with more than the backdrop in it.
TEST_F(PrevizSnapshot, WithTheEngineTheCameraSeesTheStagedScene) {
    auto started = html_engine::initialize({.root_cache_path = fs::canonical(scratch_.path()) / "launch"});
    ASSERT_TRUE(started) << started.error().to_string();
    auto pages = std::make_shared<test::EnginePages>();
    frames::install_renderer(pages);
    const ToolOutcome outcome = run(R"({"scene":"Kitchen","camera":"c1","times":[1.5]})");
    frames::install_renderer(nullptr);
    pages->close_all();
    html_engine::shutdown();
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const Json answer = Json::parse(outcome.result);
    ASSERT_EQ(answer["frames"].size(), 1u);
    auto png = server::kept_previews::take_preview_png(answer["frames"][0]["local_image_id"].get<std::string>());
    ASSERT_TRUE(png);
    auto picture = utils::decode_png_rgba(std::span<const std::uint8_t>(*png), 1u << 24);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_LE(picture->width, kSnapshotBound);
    EXPECT_LE(picture->height, kSnapshotBound);
    EXPECT_EQ(std::max(picture->width, picture->height), kSnapshotBound);
    std::size_t not_backdrop = 0;
    for (std::size_t i = 0; i + 3 < picture->rgba.size(); i += 4) {
        EXPECT_EQ(picture->rgba[i + 3], 0xFF);
        if (picture->rgba[i] != 0x16 || picture->rgba[i + 1] != 0x14 || picture->rgba[i + 2] != 0x14) ++not_backdrop;
        if (picture->rgba[i + 3] != 0xFF) break;
    }
    EXPECT_GT(not_backdrop, picture->rgba.size() / 4 / 100);
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_previz::snapshot_cases
