// The graphic preview tool through the dispatcher, on the real headless
// Chromium engine and the real MLT runtime: a graphic that opens empty and
// draws a box later, previewed alone, beside an ffmpeg video reference of
// 2 s at 25 fps (clamped past its end, scanned, matched) and beside a still;
// and a video reference whose window lost its project session.

#include "agent/tools/tools_graphics_preview_tool.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/reference_motion.hpp"
#include "app/app_render_sessions.hpp"
#include "app/html_engine_host.hpp"
#include "runtime/runtime.hpp"
#include "server/kept_previews.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/fake_shell.hpp"
#include "support/file_text.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-html-engine/engine.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"
#include "utils/png_decode.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::tools_graphics_preview {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::pair<std::uint32_t, std::uint32_t> preview_png_size(const std::vector<std::uint8_t>& bytes) {
    auto size = utils::decode_png_size(bytes);
    if (!size) return {0, 0};
    return {size->width, size->height};
}

types::MediaItem preview_graphic_item(const fs::path& file, double duration) {
    types::MediaItem item;
    item.id = utils::Uuid::v4();
    item.file_path = file.string();
    item.file_name = file.filename().string();
    item.media_info.codec_video = "html-composition";
    item.media_info.duration = duration;
    item.media_info.fps = 30;
    item.media_info.width = 320;
    item.media_info.height = 180;
    return item;
}

// Time 0 shows nothing; a box appears from 0.5 s and slides.
constexpr const char* kLateBox =
    "<!doctype html><html><head><style>html,body{margin:0;background:transparent}"
    "#root{position:relative;width:320px;height:180px;overflow:hidden}"
    "#box{position:absolute;left:20px;top:60px;width:60px;height:60px;background:#f0f0f0;opacity:0;"
    "animation:show 3.5s linear 0.5s forwards}@keyframes show{from{opacity:1;left:20px}to{opacity:1;left:220px}}"
    "</style></head><body><div id=\"root\" data-composition-id=\"late\" data-width=\"320\" data-height=\"180\" "
    "data-duration=\"4\" data-fps=\"30\"><div id=\"box\"></div></div></body></html>";

// Everything slow is made once: the engine, the runtime, the media.
class PreviewGraphicTool : public ::testing::Test {
protected:
    struct Shared {
        test::ScratchDir dir{"preview-graphic-tool"};
        std::optional<std::string> cache_before;
        test::FakeShell* shell = nullptr;
        std::shared_ptr<mlt::MltRuntime> runtime;
        mlt_engine::MltDiagnostics diagnostics;
        app_render_sessions::RenderSessions sessions;
        types::MediaItem graphic, reference, still, video;
    };
    static inline Shared* shared_ = nullptr;

    static void SetUpTestSuite() {
        shared_ = new Shared();
        Shared& s = *shared_;
        fs::create_directories(s.dir.path() / "cache");
        if (const char* value = std::getenv("XDG_CACHE_HOME")) s.cache_before = value;
        ::setenv("XDG_CACHE_HOME", (s.dir.path() / "cache").c_str(), 1);
        s.shell = &test::FakeShell::make();
        html_engine_host::install(*s.shell, {.data_base = [dir = s.dir.path()] { return Result<fs::path>(dir); }});
        s.runtime = std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime());
        s.sessions = app_render_sessions::start_render_sessions(*s.runtime, s.diagnostics,
                                                                app_render_sessions::render_workers());

        const fs::path page = s.dir.path() / "Graphics" / "late.html";
        test::write_text(page, kLateBox);
        s.graphic = preview_graphic_item(page, 4);
        const fs::path reference = s.dir.path() / "ref.mp4";
        ASSERT_TRUE(test::make_media_with_ffmpeg(
            reference, "-f lavfi -i testsrc2=size=320x180:rate=25:duration=2 -pix_fmt yuv420p -c:v libx264"));
        auto reference_item = test::probe_media_item(reference);
        ASSERT_TRUE(reference_item);
        s.reference = *reference_item;
        s.reference.id = utils::Uuid::v4();
        const fs::path still = s.dir.path() / "look.png";
        ASSERT_TRUE(test::make_media_with_ffmpeg(still, "-f lavfi -i testsrc2=size=320x180 -frames:v 1"));
        auto still_item = test::probe_media_item(still);
        ASSERT_TRUE(still_item);
        s.still = *still_item;
        s.still.id = utils::Uuid::v4();
        s.video = s.reference;
        s.video.id = utils::Uuid::v4();
        s.video.file_path = (s.dir.path() / "other.mp4").string();
        s.video.file_name = "other.mp4";
    }

    static void TearDownTestSuite() {
        if (shared_ == nullptr) return;
        if (shared_->shell != nullptr) html_engine_host::shutdown(*shared_->shell);
        if (shared_->cache_before) {
            ::setenv("XDG_CACHE_HOME", shared_->cache_before->c_str(), 1);
        } else {
            ::unsetenv("XDG_CACHE_HOME");
        }
        delete shared_;
        shared_ = nullptr;
    }

    void SetUp() override {
        ASSERT_NE(shared_, nullptr);
        ASSERT_TRUE(html_engine::is_initialized());
        types::ProjectState project;
        project.media_items = {shared_->graphic, shared_->reference, shared_->still, shared_->video};
        state_ = state::app::AppState::create(project, 10);
        state::manage_project_sessions(app_.managed(), std::make_shared<state::ProjectSessions>(state_));
        app_.managed().manage(shared_->runtime);
        app_.managed().manage(shared_->sessions.thumbnails);
        // Held as being watched: no background watch outlives the test's app.
        reference_motion::claim(shared_->reference.file_path, 2);
    }
    void TearDown() override {
        reference_motion::release(shared_->reference.file_path);
        reference_motion::clear_store();
    }

    ToolOutcome call(const Json& args, std::shared_ptr<state::app::AppState> state = nullptr) {
        return runtime::block_on(
            dispatch_tool(ToolCall{"preview_graphic", args.dump(), &app_, state ? state : state_, {}}));
    }
    Json preview(const Json& args) {
        const ToolOutcome outcome = call(args);
        EXPECT_FALSE(outcome.is_error) << outcome.result;
        return outcome.is_error ? Json::object() : Json::parse(outcome.result);
    }
    std::string graphic_id() const { return shared_->graphic.id.to_string(); }

    ipc::testing::FakeApp app_;
    std::shared_ptr<state::app::AppState> state_;
};

TEST_F(PreviewGraphicTool, AloneItShowsUpToThreeMomentsOverTheCheckerboard) {
    // Five times: the first three, clamped into [0, 3.999]; the start second
    // without a reference changes nothing.
    const Json result =
        preview({{"media_id", graphic_id()}, {"times", {-1, 999, 2, 3, 1}}, {"reference_start_sec", 1.5}});
    ASSERT_EQ(result.at("frames").size(), 3u) << result;
    EXPECT_EQ(result.at("frames")[0].at("time_sec"), 0.0);
    EXPECT_DOUBLE_EQ(result.at("frames")[1].at("time_sec").get<double>(), 3.999);
    EXPECT_EQ(result.at("frames")[2].at("time_sec"), 2.0);
    for (const Json& frame : result.at("frames")) {
        EXPECT_EQ(frame.size(), 2u) << frame;  // time_sec and local_image_id only
        auto bytes = server::kept_previews::take_preview_png(frame.at("local_image_id").get<std::string>());
        ASSERT_TRUE(bytes);
        EXPECT_EQ(preview_png_size(*bytes), (std::pair<std::uint32_t, std::uint32_t>{960, 540}));
    }
    EXPECT_EQ(result.at("media_id"), graphic_id());
    EXPECT_EQ(result.at("duration_sec"), 4.0);
    EXPECT_TRUE(result.contains("moving_pct"));
    for (const char* key : {"reference", "pairs", "reference_match", "reference_moving_pct", "reference_motion"}) {
        EXPECT_FALSE(result.contains(key)) << key;
    }
    // No reference, no opening issue: the empty first frame is not told.
    for (const Json& issue : result.value("layout_issues", Json::array())) EXPECT_NE(issue.at("kind"), "opens_empty");

    // No times: 12, 50 and 88 % of 4 s.
    const Json spread = preview({{"media_id", graphic_id()}});
    ASSERT_EQ(spread.at("frames").size(), 3u);
    EXPECT_DOUBLE_EQ(spread.at("frames")[0].at("time_sec").get<double>(), 0.48);
    EXPECT_DOUBLE_EQ(spread.at("frames")[1].at("time_sec").get<double>(), 2.0);
    EXPECT_DOUBLE_EQ(spread.at("frames")[2].at("time_sec").get<double>(), 3.52);
    for (const Json& frame : spread.at("frames")) {
        server::kept_previews::take_preview_png(frame.at("local_image_id").get<std::string>());
    }
}

TEST_F(PreviewGraphicTool, BesideAVideoReferenceClampedMatchedAndOpeningEmpty) {
    // 2 s at 25 fps from 1.5 s: its last frame is at 1.96 s. The text is
    // trimmed before it resolves.
    const Json result = preview({{"media_id", graphic_id()},
                                 {"times", {1.0, 0.2}},
                                 {"reference", "  ref.mp4 \n"},
                                 {"reference_start_sec", 1.5}});
    ASSERT_EQ(result.at("frames").size(), 2u) << result;
    const Json& late = result.at("frames")[0];
    EXPECT_DOUBLE_EQ(late.at("reference_sec").get<double>(), 1.96);
    EXPECT_EQ(late.at("reference_ended"), true);
    EXPECT_EQ(late.at("detail"), "fine");
    const Json& early = result.at("frames")[1];
    EXPECT_DOUBLE_EQ(early.at("reference_sec").get<double>(), 1.7);
    EXPECT_FALSE(early.contains("reference_ended"));
    for (const Json& frame : result.at("frames")) {
        auto bytes = server::kept_previews::take_preview_png(frame.at("local_image_id").get<std::string>());
        ASSERT_TRUE(bytes);
        ASSERT_GE(bytes->size(), 2u);
        EXPECT_EQ((*bytes)[0], 0xFF);
        EXPECT_EQ((*bytes)[1], 0xD8);
    }
    EXPECT_EQ(result.at("reference"), "ref.mp4");
    EXPECT_EQ(result.at("pairs"), kVideoPairsNote);
    // The reference is a project item: the tool scanned it, so the match is
    // the comparison, not the hint to look at it first.
    ASSERT_TRUE(result.at("reference_match").is_object()) << result.at("reference_match");
    EXPECT_TRUE(result.at("reference_match").contains("mean_diff"));
    EXPECT_TRUE(result.contains("reference_moving_pct"));
    EXPECT_TRUE(result.contains("moving_pct"));
    // testsrc2 is full of type and edges at 1.5 s; the graphic's time 0 is
    // empty: the opening issue comes last.
    ASSERT_TRUE(result.contains("layout_issues")) << result;
    const Json& issues = result.at("layout_issues");
    ASSERT_FALSE(issues.empty());
    EXPECT_EQ(issues.back().at("kind"), "opens_empty");
    EXPECT_EQ(issues.back().at("detail").get<std::string>().rfind("the reference at 1.50 s already shows", 0), 0u);
    // Layout issues first, then the motion issues, then the opening.
    bool motion_seen = false;
    for (std::size_t i = 0; i + 1 < issues.size(); ++i) {
        const std::string kind = issues[i].at("kind");
        const bool motion = kind == "held_still" || kind == "stands_still";
        EXPECT_FALSE(motion_seen && !motion) << issues;
        motion_seen = motion_seen || motion;
    }
    EXPECT_TRUE(result.contains("layout_note"));
}

TEST_F(PreviewGraphicTool, BesideAStillReference) {
    const Json result = preview({{"media_id", graphic_id()}, {"times", {0.0}}, {"reference", "look.png"}});
    ASSERT_EQ(result.at("frames").size(), 1u) << result;
    const Json& frame = result.at("frames")[0];
    EXPECT_EQ(frame.at("detail"), "fine");
    EXPECT_FALSE(frame.contains("reference_sec"));
    EXPECT_FALSE(frame.contains("reference_ended"));
    auto bytes = server::kept_previews::take_preview_png(frame.at("local_image_id").get<std::string>());
    ASSERT_TRUE(bytes);
    EXPECT_EQ((*bytes)[0], 0xFF);
    EXPECT_EQ(result.at("reference"), "look.png");
    EXPECT_EQ(result.at("pairs"), kStillPairsNote);
    for (const char* key : {"reference_match", "reference_moving_pct", "reference_motion"}) {
        EXPECT_FALSE(result.contains(key)) << key;
    }
    // The still shows type at 0.00 s; the graphic opens empty.
    ASSERT_TRUE(result.contains("layout_issues")) << result;
    EXPECT_EQ(result.at("layout_issues").back().at("kind"), "opens_empty");
}

TEST_F(PreviewGraphicTool, TheStudiedReferenceStandsInWhenNoneIsGiven) {
    // look_at_media studied the reference from 0.5 s; a start second given
    // without a reference does not move it.
    const std::vector<double> looked{1.0, 0.5};
    note_study(shared_->reference.file_path, looked, {});
    const Json result = preview({{"media_id", graphic_id()}, {"times", {0.2}}, {"reference_start_sec", 1.5}});
    // Forgotten again: a study of a file no project holds is never offered.
    note_study("/nonexistent/studied.mp4", looked, {});
    ASSERT_EQ(result.at("frames").size(), 1u) << result;
    EXPECT_DOUBLE_EQ(result.at("frames")[0].at("reference_sec").get<double>(), 0.7);
    EXPECT_EQ(result.at("frames")[0].at("detail"), "fine");
    server::kept_previews::take_preview_png(result.at("frames")[0].at("local_image_id").get<std::string>());
    EXPECT_EQ(result.at("reference"), "ref.mp4");
    EXPECT_EQ(result.at("pairs"), kVideoPairsNote);
}

TEST_F(PreviewGraphicTool, AVideoReferenceNeedsTheWindowsProjectSession) {
    // A window closed meanwhile: its state is no registered session.
    types::ProjectState project;
    project.media_items = {shared_->graphic, shared_->reference};
    auto closed = state::app::AppState::create(project, 10);
    const ToolOutcome outcome =
        call({{"media_id", graphic_id()}, {"times", {0.5}}, {"reference", "ref.mp4"}}, closed);
    EXPECT_TRUE(outcome.is_error);
    EXPECT_EQ(outcome.result,
              R"({"code":"AgentToolRejected","error":"Agent tool rejected: this preview lost its project session"})");
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_graphics_preview
