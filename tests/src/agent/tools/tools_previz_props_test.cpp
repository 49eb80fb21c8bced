// scene_build_props through the dispatcher with an in-process painter in
// place of the browser: refusals change nothing, props are staged as set
// and made pieces in one undo step that restores scene.json byte for byte
// (or inside the turn's open group), up to three props get a look page each
// and more share one, floating parts are reported and staged anyway, and
// pages that cannot be drawn leave the props staged with look_errors.
// One case draws a look page with the real browser.

#include "agent/tools/tools_previz_props.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agent/tools/execute.hpp"
#include "agent/tools/tools.hpp"
#include "commands/sequence_undo/sequence_undo.hpp"
#include "html_composition/frames.hpp"
#include "previz_scene/scene_read.hpp"
#include "server/kept_previews.hpp"
#include "src/commands/previz_extract/engine_pages.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "state/undo.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-html-engine/engine.hpp"
#include "types/project.hpp"
#include "utils/png_decode.hpp"

namespace tavik::commands::agent_tools::tools_previz::props_cases {
namespace {

namespace fs = std::filesystem;
namespace frames = html_composition_frames;
using Json = nlohmann::json;

class PropsPainter : public frames::FrameRenderer {
public:
    frames::FrameResult render(const fs::path& document, const std::optional<std::string>&, double seconds) override {
        std::lock_guard lock(mutex_);
        calls_.push_back({document, seconds});
        if (failing_) return std::unexpected(frames::FrameRenderError(frames::frame_render_error::PaintTimeout{50}));
        frames::HtmlFrame frame;
        frame.width = 1920;
        frame.height = 1080;
        frame.pixels.assign(std::size_t(frame.width) * frame.height * 4, 0xFF);
        return frame;
    }
    void invalidate(const fs::path&) override {}
    std::vector<std::pair<fs::path, double>> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void fail() {
        std::lock_guard lock(mutex_);
        failing_ = true;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<fs::path, double>> calls_;
    bool failing_ = false;
};

// A prop of `parts` boxes stacked from the floor up (or starting at `lift`).
Json box_prop(const std::string& id, double x, std::size_t parts = 1, double lift = 0, double size = 0.5) {
    Json list = Json::array();
    for (std::size_t i = 0; i < parts; ++i) {
        list.push_back({{"shape", "box"}, {"at", {0, lift + size / 2 + double(i) * size, 0}}, {"size", {size, size, size}}});
    }
    return {{"id", id}, {"name", "Crate " + id}, {"position", {x, 0, 0}}, {"parts", list}};
}

std::string slurp(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class PrevizBuildProps : public ::testing::Test {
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
    }
    void TearDown() override { frames::install_renderer(nullptr); }

    ToolOutcome run(const Json& args) {
        return runtime::block_on(execute_tool("scene_build_props", args.dump(), app_, state_, false));
    }
    Json ok(const Json& args) {
        const ToolOutcome outcome = run(args);
        EXPECT_FALSE(outcome.is_error) << args.dump() << ": " << outcome.result;
        return Json::parse(outcome.result, nullptr, false);
    }
    Json build(std::vector<Json> props) { return ok({{"scene", "Kitchen"}, {"props", props}}); }
    std::vector<std::string> undo_labels() {
        return runtime::block_on([](state::app::AppState& s) -> runtime::Task<std::vector<std::string>> {
            auto stack = co_await s.project.undo.lock();
            std::vector<std::string> labels;
            for (const auto& entry : stack->entries()) labels.push_back(entry.label);
            co_return labels;
        }(*state_));
    }
    void undo() {
        auto session = std::make_shared<state::ProjectSession>(state_);
        auto undone = runtime::block_on(sequence_undo::undo(session));
        ASSERT_TRUE(undone) << undone.error().to_string();
    }
    std::vector<std::string> files_under(const fs::path& folder) const {
        std::vector<std::string> files;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::end(it); it.increment(ec)) {
            files.push_back(fs::relative(it->path(), folder).string());
        }
        std::sort(files.begin(), files.end());
        return files;
    }
    fs::path scene_folder() const { return root_ / "Previz" / "Kitchen"; }

    test::ScratchDir scratch_{"previz-build-props"};
    fs::path root_;
    std::shared_ptr<state::app::AppState> state_ = state::app::testing::make_main_state("Film");
    ipc::testing::FakeApp app_;
    std::shared_ptr<PropsPainter> painter_ = std::make_shared<PropsPainter>();
};

TEST_F(PrevizBuildProps, RefusalsComeBeforeTheSceneAndChangeNothing) {
    struct Row {
        Json args;
        std::string expected_part;
    };
    Json oversized = box_prop("a", 0);
    oversized["parts"][0]["size"] = {1001, 1, 1};
    Json flat = box_prop("a", 0);
    flat["parts"][0]["size"] = {0, 1, 1};
    const std::vector<Row> rows = {
        {{{"scene", "Kitchen"}, {"props", Json::array()}}, "props lists at least one prop"},
        {{{"scene", "Kitchen"}, {"props", {box_prop("a", 0), box_prop("b", 1, 49)}}}, "b: "},
        {{{"scene", "Kitchen"}, {"props", {oversized}}}, "a: "},
        {{{"scene", "Kitchen"}, {"props", {flat}}}, "a: "},
        {{{"scene", "Kitchen"}, {"props", {box_prop("a", 0)}}, {"lens", 35}}, "invalid args for scene_build_props"},
        {{{"props", {box_prop("a", 0)}}}, "invalid args for scene_build_props"},
        {{{"scene", "../Elsewhere"}, {"props", {box_prop("a", 0)}}}, ""},
    };
    const auto before = files_under(scratch_.path());
    for (const Row& row : rows) {
        const ToolOutcome outcome = run(row.args);
        EXPECT_TRUE(outcome.is_error) << row.args.dump() << ": " << outcome.result;
        EXPECT_NE(outcome.result.find(row.expected_part), std::string::npos) << row.args.dump() << ": " << outcome.result;
    }
    EXPECT_EQ(files_under(scratch_.path()), before);
    EXPECT_TRUE(undo_labels().empty());
    EXPECT_TRUE(painter_->calls().empty());
    // 48 parts is still a prop; previz_guide is accepted and changes nothing.
    const Json built = ok({{"scene", "Kitchen"}, {"props", {box_prop("a", 0, 48)}}, {"previz_guide", "anything"}});
    EXPECT_EQ(built["set"], Json::array({"a"}));
}

TEST_F(PrevizBuildProps, ThreePropsAreStagedInOneUndoStepWithALookPageEach) {
    // The scene exists before, so the build is the only undo step.
    const ToolOutcome started =
        runtime::block_on(execute_tool("scene_stage", R"({"scene":"Kitchen"})", app_, state_, false));
    ASSERT_FALSE(started.is_error) << started.result;
    // From here on the agent's scene is its canvas copy.
    const fs::path folder = Json::parse(started.result)["scene_dir"].get<std::string>();
    const fs::path file = folder / "scene.json";
    const std::string bytes = slurp(file);
    ASSERT_FALSE(bytes.empty());

    // "b" floats 0.4 m over its floor: staged as sent, and reported.
    const Json built = build({box_prop("a", 0), box_prop("b", 2, 1, 0.4), box_prop("c", 4, 2)});
    EXPECT_EQ(built["set"], Json::array({"a", "b", "c"})) << built.dump();
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Build Previz Props"});
    EXPECT_EQ(built["scene_dir"], folder.string());
    auto scene = previz_scene::read_scene(folder);
    ASSERT_TRUE(scene) << scene.error().to_string();
    ASSERT_EQ(scene->made.size(), 3u);
    EXPECT_EQ(scene->made[0].id, "made_a");

    ASSERT_TRUE(built["parts_check"].is_object()) << built.dump();
    EXPECT_EQ(built["parts_check"].size(), 1u) << built.dump();
    EXPECT_TRUE(built["parts_check"].contains("b"));
    const std::string next = built["next"].get<std::string>();
    EXPECT_NE(next.find("The parts of b measured wrong (parts_check). They are staged as written; send those props "
                        "once more with the numbers fixed."),
              std::string::npos)
        << next;
    EXPECT_NE(next.find("Look at each prop in frames: if one does not read as what it is, rebuild it."),
              std::string::npos);
    EXPECT_LT(next.find("The parts of"), next.find("Look at each prop"));
    // The staging's own advice (no cameras yet) stays in front.
    EXPECT_GT(next.find("The parts of"), 0u) << next;
    EXPECT_FALSE(built.contains("look_errors"));

    // One page per prop, drawn at 0.5 s, each picture within 960 × 540.
    for (const char* id : {"a", "b", "c"}) {
        EXPECT_TRUE(fs::is_regular_file(folder / ".shots" / (std::string("look-") + id + ".html"))) << id;
    }
    ASSERT_EQ(built["frames"].size(), 3u);
    std::vector<std::string> named;
    for (const auto& frame : built["frames"]) {
        named.push_back(frame["prop"].get<std::string>());
        auto png = server::kept_previews::take_preview_png(frame["local_image_id"].get<std::string>());
        ASSERT_TRUE(png);
        auto picture = utils::decode_png_rgba(std::span<const std::uint8_t>(*png), 1u << 24);
        ASSERT_TRUE(picture) << picture.error();
        EXPECT_EQ(picture->width, 960u);
        EXPECT_EQ(picture->height, 540u);
    }
    EXPECT_EQ(named, (std::vector<std::string>{"a", "b", "c"}));
    for (const auto& [page, seconds] : painter_->calls()) EXPECT_EQ(seconds, 0.5) << page;

    EXPECT_NE(slurp(file), bytes);
    undo();
    EXPECT_EQ(slurp(file), bytes) << "undo did not restore scene.json byte for byte";
}

TEST_F(PrevizBuildProps, FourPropsShareOneLookAndFailedPicturesLeaveThemStaged) {
    painter_->fail();
    // A new scene is created by the build itself.
    const Json built = build({box_prop("a", 0), box_prop("b", 1), box_prop("c", 2), box_prop("d", 3)});
    EXPECT_EQ(built["created"], true);
    EXPECT_EQ(built["set"], Json::array({"a", "b", "c", "d"}));
    EXPECT_TRUE(fs::is_regular_file(scene_folder() / ".shots" / "look-all.html"));
    EXPECT_FALSE(fs::exists(scene_folder() / ".shots" / "look-a.html"));
    EXPECT_EQ(built["frames"], Json::array());
    ASSERT_EQ(built["look_errors"].size(), 1u) << built.dump();
    EXPECT_EQ(built["look_errors"][0]["prop"], "all");
    EXPECT_EQ(built["look_errors"][0]["time_sec"], 0.5);
    EXPECT_TRUE(built["look_errors"][0]["error"].is_string());
    EXPECT_FALSE(built.contains("parts_check"));
    const std::string next = built["next"].get<std::string>();
    const auto none = next.find("No picture could be drawn here: look at each prop with scene_snapshot before you hand over.");
    const auto failed = next.find("Some prop pictures failed (look_errors); the props remain staged. Retry their pictures "
                                  "with scene_snapshot.");
    EXPECT_NE(none, std::string::npos) << next;
    EXPECT_NE(failed, std::string::npos) << next;
    EXPECT_LT(none, failed);
    EXPECT_EQ(scene_folder() / ".shots" / "look-all.html", painter_->calls().front().first);
}

TEST_F(PrevizBuildProps, InsideAnOpenGroupTheBuildJoinsIt) {
    ASSERT_FALSE(runtime::block_on(execute_tool("scene_stage", R"({"scene":"Kitchen"})", app_, state_, false)).is_error);
    runtime::block_on(tools::begin_undo_group(*state_, "Agent turn"));
    build({box_prop("a", 0)});
    build({box_prop("b", 1)});
    runtime::block_on(tools::end_undo_group(*state_));
    EXPECT_EQ(undo_labels(), std::vector<std::string>{"Agent turn"});
}

TEST(PrevizPropLooks, TheBoundsTurnWithThePiecesAndTheCameraBacksOffWithTheirSize) {
    previz_scene::Scene scene;
    previz_scene::SetPiece turned;
    turned.id = "a";
    turned.position = {0, 0, 0};
    turned.size = {4, 1, 2};
    turned.rotation_y = 90;
    previz_scene::SetPiece other;
    other.id = "b";
    other.position = {10, 2, 0};
    other.size = {1, 1, 1};
    scene.set = {turned, other};
    const std::vector<std::string> only_a = {"a"};
    auto box = group_bounds(scene, only_a);
    ASSERT_TRUE(box);
    // Turned a quarter, the 4 m side lies along z.
    EXPECT_NEAR(box->min[0], -1, 1e-9);
    EXPECT_NEAR(box->max[0], 1, 1e-9);
    EXPECT_NEAR(box->min[2], -2, 1e-9);
    EXPECT_NEAR(box->max[2], 2, 1e-9);
    EXPECT_EQ(box->min[1], 0);
    EXPECT_EQ(box->max[1], 1);
    const std::vector<std::string> none = {"z"};
    EXPECT_FALSE(group_bounds(scene, none));
    EXPECT_FALSE(group_bounds(scene, std::vector<std::string>{}));

    const previz_scene::Camera look = look_camera(*box);
    EXPECT_EQ(look.id, "prop_look");
    EXPECT_EQ(look.code, "LOOK");
    EXPECT_EQ(look.in, 0);
    EXPECT_EQ(look.out, 1);
    ASSERT_EQ(look.marks.size(), 1u);
    const double d = 1.6 * 4 + 0.8;
    EXPECT_EQ(*look.marks[0].focal, 35);
    EXPECT_EQ(*look.marks[0].target, (previz_scene::Vec3{0, 0.5, 0}));
    EXPECT_NEAR((*look.marks[0].position)[0], 0.55 * d, 1e-9);
    EXPECT_NEAR((*look.marks[0].position)[1], 0.5 + 0.45 * d, 1e-9);
    EXPECT_NEAR((*look.marks[0].position)[2], 0.8 * d, 1e-9);

    Json result = {{"next", "Stage first."}};
    append_next(result, "Then look.");
    EXPECT_EQ(result["next"], "Stage first. Then look.");
    Json bare = {{"next", nullptr}};
    append_next(bare, "Look.");
    EXPECT_EQ(bare["next"], "Look.");
}

// The real browser draws a look page of a built prop: a picture within the
// bound with more than the backdrop in it.
TEST_F(PrevizBuildProps, WithTheEngineTheLookCameraSeesTheProp) {
    auto started = html_engine::initialize({.root_cache_path = fs::canonical(scratch_.path()) / "launch"});
    ASSERT_TRUE(started) << started.error().to_string();
    auto pages = std::make_shared<test::EnginePages>();
    frames::install_renderer(pages);
    const ToolOutcome outcome = run({{"scene", "Kitchen"}, {"props", {box_prop("a", 0, 3)}}});
    frames::install_renderer(nullptr);
    pages->close_all();
    html_engine::shutdown();
    ASSERT_FALSE(outcome.is_error) << outcome.result;
    const Json answer = Json::parse(outcome.result);
    ASSERT_EQ(answer["frames"].size(), 1u) << answer.dump();
    auto png = server::kept_previews::take_preview_png(answer["frames"][0]["local_image_id"].get<std::string>());
    ASSERT_TRUE(png);
    auto picture = utils::decode_png_rgba(std::span<const std::uint8_t>(*png), 1u << 24);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_LE(picture->width, 960u);
    EXPECT_LE(picture->height, 540u);
    std::size_t other = 0;
    for (std::size_t i = 0; i + 3 < picture->rgba.size(); i += 4) {
        if (picture->rgba[i] != 22 || picture->rgba[i + 1] != 20 || picture->rgba[i + 2] != 20) ++other;
    }
    EXPECT_GT(other, picture->rgba.size() / 4 / 100) << "the picture is only the backdrop";
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_previz::props_cases
