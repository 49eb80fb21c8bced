// The AI studio's crop sketch and mask commands through a dispatcher and a
// window session: where the sketch lands, what the page's arguments may
// hold, and that masks take turns. (fit_reference_media needs the render
// engine: fit_reference_media_real_runtime_test.cpp.)

#include "commands/ai_studio/input_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "runtime/sync.hpp"
#include "src/ai_studio/studio_image_test_support.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/project_sessions.hpp"
#include "support/scratch_dir.hpp"
#include "support/wait_until.hpp"
#include "types/project.hpp"
#include "utils/base64.hpp"

namespace tavik::commands::ai_studio {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace testing;

class InputCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(register_input_commands(dispatcher_));
        state::manage_project_sessions(app_.managed(), sessions_);
        root_ = dir_.path() / "Film";
        fs::create_directories(root_ / ".tavik");
        runtime::block_on([](state::app::AppState& s, std::string entry) -> runtime::Task<void> {
            auto project = co_await s.project.project.write();
            project->project_info.file_path = std::move(entry);
        }(sessions_->main()->state(), (root_ / ".tavik" / "project.tavik").string()));
        write_png(picture(), solid(8, 6, {0, 0, 255, 255}));
    }

    fs::path picture() const { return dir_.path() / "still.png"; }

    std::string call(std::string command, json args) {
        ipc::testing::Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            ipc::testing::make_call(std::move(command), std::move(args), "main", &app_, recorder)));
        return ipc::testing::show(recorder.wait());
    }

    static json sketch() {
        return json{{"cropRect", {{"x", 0}, {"y", 0}, {"width", 1}, {"height", 1}}},
                    {"strokes", json::array({{{"tool", "draw"}, {"color", "#ffffff"}, {"size", 0.5}, {"points", {{0.5, 0.5}}}}})}};
    }

    test::ScratchDir dir_{"ai-studio-inputs"};
    fs::path root_;
    ipc::testing::FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
    std::shared_ptr<state::ProjectSessions> sessions_ =
        std::make_shared<state::ProjectSessions>(state::app::testing::make_main_state());
};

TEST_F(InputCommands, CropSketchLandsInTheProjectsResults) {
    const std::string answer = call("render_ai_studio_crop_sketch",
                                    {{"sourcePath", picture().string()}, {"outputId", "take 1/é"}, {"document", sketch()}});
    const fs::path expected = root_ / ".tavik" / "ai-studio" / "media" / "results" / "crop-sketch-take_1__.png";
    EXPECT_EQ(answer, "json:" + ipc::testing::json_string(expected.string()));
    const RgbaImage result = read_png(expected);
    EXPECT_EQ(result.width, 8u);
    EXPECT_EQ(pixel_at(result, 4, 3), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixel_at(result, 0, 0), (Pixel{0, 0, 255, 255}));
}

TEST_F(InputCommands, CropSketchRefusals) {
    json array_form = json::array({json::array({0, 0, 1, 1}), json::array(), 1});
    struct Case {
        const char* what;
        json args;
        std::string starts;  // the answer begins with this
    };
    json paint = sketch();
    paint["strokes"][0]["tool"] = "paint";
    json wide = sketch();
    wide["cropRect"]["width"] = 2;
    const Case cases[] = {
        {"the array form of the document", {{"sourcePath", picture().string()}, {"outputId", "a"}, {"document", array_form},
                                             {"textOverlays", json::array()}}, "json:"},
        {"an unknown tool", {{"sourcePath", picture().string()}, {"outputId", "a"}, {"document", paint}},
         "error:\"invalid args "},
        {"a crop rectangle past the edge", {{"sourcePath", picture().string()}, {"outputId", "a"}, {"document", wide}},
         "error:" + json{{"code", "EditRejected"}, {"details", "invalid normalized crop rectangle"}}.dump()},
        {"a relative source path", {{"sourcePath", "still.png"}, {"outputId", "a"}, {"document", sketch()}},
         "error:" + json{{"code", "EditRejected"}, {"details", "source path must be absolute: still.png"}}.dump()},
    };
    for (const Case& c : cases) {
        const std::string answer = call("render_ai_studio_crop_sketch", c.args);
        EXPECT_EQ(answer.substr(0, c.starts.size()), c.starts) << c.what << ": " << answer;
    }
}

TEST_F(InputCommands, MaskAnswersBase64Text) {
    const std::string answer =
        call("rasterize_image_editor_mask",
             {{"mask", {{"width", 20}, {"height", 10}, {"strokes", json::array({{{"tool", "paint"}, {"size", 0.5}, {"points", {{0.5, 0.5}}}}})}}}});
    ASSERT_EQ(answer.substr(0, 6), "json:\"") << answer;
    const std::string text = json::parse(answer.substr(5)).get<std::string>();
    auto png = utils::decode_png_rgba(*utils::base64_decode_strict(text), 1000);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 20u);
    EXPECT_EQ(png->rgba[(5 * 20 + 10) * 4 + 3], 0);

    const json refused{{"code", "EditRejected"}, {"details", "Invalid image editor mask: dimensions must be positive"}};
    const json empty{{"mask", {{"width", 0}, {"height", 10}, {"strokes", json::array()}}}};
    EXPECT_EQ(call("rasterize_image_editor_mask", empty), "error:" + refused.dump());
    const std::string unknown = call("rasterize_image_editor_mask",
                                     {{"mask", {{"width", 4}, {"height", 4}, {"strokes", json::array({{{"tool", "draw"}, {"size", 0.5}, {"points", json::array()}}})}}}});
    EXPECT_NE(unknown.find("invalid args"), std::string::npos) << unknown;
    EXPECT_NE(unknown.find("unknown variant"), std::string::npos) << unknown;
}

TEST_F(InputCommands, MasksTakeTurns) {
    // While another mask holds the one permit, a request waits for it.
    auto held = MASK_ENCODER_SEMAPHORE().try_acquire();
    ASSERT_TRUE(held);
    ipc::testing::Recorder recorder;
    ASSERT_TRUE(dispatcher_.invoke(ipc::testing::make_call(
        "rasterize_image_editor_mask", json{{"mask", {{"width", 4}, {"height", 4}, {"strokes", json::array()}}}}, "main",
        &app_, recorder)));
    for (int i = 0; i < 200 && MASK_ENCODER_SEMAPHORE().waiting() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(MASK_ENCODER_SEMAPHORE().waiting(), 1u);
    held = {};
    EXPECT_EQ(ipc::testing::show(recorder.wait()).substr(0, 6), "json:\"");
    EXPECT_EQ(MASK_ENCODER_SEMAPHORE().available_permits(), 1u);
}

TEST_F(InputCommands, ASecondMaskWaitsWhileTheFirstIsDrawn) {
    // The first mask takes seconds to draw; the tiny second one, which would
    // otherwise answer at once, waits for its permit meanwhile.
    json strokes = json::array();
    for (int i = 0; i < 64; ++i) {
        strokes.push_back({{"tool", "paint"}, {"size", 0.4}, {"points", {{0.1, i / 64.0}, {0.9, 1.0 - i / 64.0}}}});
    }
    ipc::testing::Recorder first;
    ipc::testing::Recorder second;
    ASSERT_TRUE(dispatcher_.invoke(ipc::testing::make_call(
        "rasterize_image_editor_mask", json{{"mask", {{"width", 2048}, {"height", 2048}, {"strokes", strokes}}}}, "main",
        &app_, first)));
    ASSERT_TRUE(test::wait_until_true(
        [&] { return MASK_ENCODER_SEMAPHORE().available_permits() == 0 || first.count() == 1; }));
    ASSERT_EQ(first.count(), 0u) << "the first mask was drawn before the second could be sent";
    ASSERT_TRUE(dispatcher_.invoke(ipc::testing::make_call(
        "rasterize_image_editor_mask", json{{"mask", {{"width", 4}, {"height", 4}, {"strokes", json::array()}}}}, "main",
        &app_, second)));
    ASSERT_TRUE(test::wait_until_true([&] {
        return MASK_ENCODER_SEMAPHORE().waiting() == 1 || second.count() == 1 || first.count() == 1;
    }));
    EXPECT_EQ(second.count(), 0u) << "the second mask was drawn beside the first";
    EXPECT_EQ(ipc::testing::show(first.wait()).substr(0, 6), "json:\"");
    EXPECT_EQ(ipc::testing::show(second.wait()).substr(0, 6), "json:\"");
}

TEST_F(InputCommands, SvgSourcesAreReadWithinTheirLimits) {
    const auto write = [&](const std::string& name, const std::string& bytes) {
        const fs::path path = dir_.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path.string();
    };
    const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
    EXPECT_EQ(call("read_svg_source", {{"path", write("logo.SVG", svg)}}), "json:" + json(svg).dump());
    struct Case {
        std::string path;
        std::string error;
    };
    const std::vector<Case> cases{
        {write("logo.svgz", svg), "not an SVG file: "},
        {write("logo", svg), "not an SVG file: "},
        {write("empty.svg", ""), "SVG is 0 bytes, outside 1..=16777216"},
        {write("big.svg", std::string(16777217, ' ')), "SVG is 16777217 bytes, outside 1..=16777216"},
        {write("latin.svg", "<svg>\xE9</svg>"), "SVG is not valid UTF-8: "},
    };
    for (const auto& c : cases) {
        const std::string answer = call("read_svg_source", {{"path", c.path}});
        EXPECT_NE(answer.find(c.error), std::string::npos) << c.path << ": " << answer;
    }
    EXPECT_TRUE(call("read_svg_source", {{"path", write("edge.svg", std::string(16777216, ' '))}}).starts_with("json:"));
}

TEST_F(InputCommands, ASnapshotIsAPrivateCopyInTheProjectsSources) {
    fs::create_directory_symlink(root_, dir_.path() / "link");
    const std::string answer =
        call("snapshot_ai_studio_source", {{"filePath", picture().string()}, {"expectedProjectRoot", (dir_.path() / "link").string()}});
    ASSERT_TRUE(answer.starts_with("json:")) << answer;
    const fs::path copy(json::parse(answer.substr(5)).get<std::string>());
    EXPECT_EQ(copy.parent_path(), fs::canonical(root_) / ".tavik" / "ai-studio" / "media" / "sources");
    EXPECT_TRUE(copy.filename().string().starts_with("snapshot-")) << copy;
    EXPECT_EQ(fs::file_size(copy), fs::file_size(picture()));

    fs::create_directories(dir_.path() / "Other");
    const std::string moved =
        call("snapshot_ai_studio_source", {{"filePath", picture().string()}, {"expectedProjectRoot", (dir_.path() / "Other").string()}});
    EXPECT_NE(moved.find("project changed while snapshotting AI Studio input"), std::string::npos) << moved;

    runtime::block_on([](state::app::AppState& s) -> runtime::Task<void> {
        auto project = co_await s.project.project.write();
        project->project_info.file_path.reset();
    }(sessions_->main()->state()));
    const std::string closed =
        call("snapshot_ai_studio_source", {{"filePath", picture().string()}, {"expectedProjectRoot", root_.string()}});
    EXPECT_NE(closed.find("no project is open"), std::string::npos) << closed;
}

TEST_F(InputCommands, ThePinMapIsKeptAsThePageWroteIt) {
    const auto read = [&](const fs::path& expected) {
        return call("read_ai_studio_creative_pins", {{"expectedProjectRoot", expected.string()}});
    };
    const auto write = [&](const std::string& content, const fs::path& expected) {
        return call("write_ai_studio_creative_pins", {{"content", content}, {"expectedProjectRoot", expected.string()}});
    };
    EXPECT_EQ(read(root_), "json:null") << "nothing pinned yet";
    fs::create_directory_symlink(root_, dir_.path() / "link");
    const std::string pretty = "{\n  \"a\": [1, 2]\n}";
    EXPECT_EQ(write(pretty, dir_.path() / "link"), "json:null");
    EXPECT_EQ(read(root_), "json:" + json(pretty).dump()) << "kept byte for byte";

    // 1 MiB of JSON is the limit.
    const std::string at_limit = "\"" + std::string(1048574, 'x') + "\"";
    EXPECT_EQ(write(at_limit, root_), "json:null");
    EXPECT_NE(write(at_limit + " ", root_).find("Creative Asset pin map is too large"), std::string::npos);
    EXPECT_NE(write("{", root_).find("Creative Asset pin map is not JSON: "), std::string::npos);
    fs::create_directories(dir_.path() / "Other");
    EXPECT_NE(write("[]", dir_.path() / "Other").find("project changed while pinning a Creative Asset reference"),
              std::string::npos);
    EXPECT_EQ(read(root_), "json:" + json(at_limit).dump()) << "refused writes leave the map";
}

}  // namespace
}  // namespace tavik::commands::ai_studio
