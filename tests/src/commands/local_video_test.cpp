#include "commands/local_video.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/local_video_assets.hpp"
#include "ipc/dispatch.hpp"
#include "local_models/local_video_state.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/local_models/store_fixture.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::local_video {
namespace {

namespace fs = std::filesystem;
using namespace tavik::ipc::testing;

class LocalVideoCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", scratch_.path().c_str(), 1);
        app_.managed().manage(state_);
        ASSERT_TRUE(register_local_video_commands(dispatcher_));
        ASSERT_TRUE(local_video_assets::register_local_video_assets_commands(dispatcher_));
    }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

    std::string call(const std::string& command) {
        Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(make_call(command, nlohmann::json::object(), "main", &app_, recorder)));
        return show(recorder.wait());
    }

    tavik::test::ScratchDir scratch_{"local-video-commands"};
    std::shared_ptr<local_models::LocalVideoState> state_ =
        std::make_shared<local_models::LocalVideoState>(scratch_.path() / "local-video");
    FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(LocalVideoCommands, DetectsTheComfyDesktopModelsFolder) {
    EXPECT_EQ(call("local_video_detect_model_roots"), "json:[]") << "no ComfyUI folder is no error";
    const fs::path base = scratch_.path() / "Comfy";
    fs::create_directories(base / "models");
    fs::create_directories(scratch_.path() / "ComfyUI");
    local_models::test::write_file(scratch_.path() / "ComfyUI" / "config.json",
                                   R"({"basePath":")" + base.string() + R"("})");
    EXPECT_EQ(call("local_video_detect_model_roots"),
              "json:" + nlohmann::json::array({fs::canonical(base / "models").string()}).dump());
    local_models::test::write_file(scratch_.path() / "ComfyUI" / "config.json", R"({"basePath":"Comfy"})");
    EXPECT_EQ(call("local_video_detect_model_roots"), "error:\"ComfyUI model location must be an absolute path\"");
}

TEST_F(LocalVideoCommands, DiscoverModelsTakesOneToSixteenFolders) {
    auto discover = [&](const nlohmann::json& roots) {
        Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            make_call("local_video_discover_models", nlohmann::json{{"roots", roots}}, "main", &app_, recorder)));
        return show(recorder.wait());
    };
    const std::string count = "error:\"Choose between one and sixteen model folders\"";
    EXPECT_EQ(discover(nlohmann::json::array()), count);
    EXPECT_EQ(discover(std::vector<std::string>(17, scratch_.path().string())), count);
    const fs::path models = fs::canonical(scratch_.path()) / "models";
    fs::create_directories(models);
    // A file too short for its length field is still listed, with why.
    local_models::test::write_file(models / "m.safetensors", "abc");
    const std::string shown = discover({models.string()});
    ASSERT_TRUE(shown.starts_with("json:")) << shown;
    const auto listed = nlohmann::json::parse(shown.substr(5));
    ASSERT_EQ(listed.size(), 1U);
    EXPECT_EQ(listed[0]["path"], (models / "m.safetensors").string());
    EXPECT_EQ(listed[0]["format"], "safetensors");
    EXPECT_EQ(listed[0]["tensor_count"], 0);
    EXPECT_TRUE(listed[0]["error"].get<std::string>().starts_with("Incomplete safetensors length")) << listed[0];
    EXPECT_TRUE(discover({(scratch_.path() / "absent").string()}).starts_with("error:\"Cannot inspect path "));
}

TEST_F(LocalVideoCommands, PreparationCommandsCheckTheirFoldersAndAnswerTheSnapshot) {
    ::setenv("XDG_DATA_HOME", (scratch_.path() / "share").c_str(), 1);
    auto invoke = [&](const std::string& command, const nlohmann::json& args) {
        Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(make_call(command, args, "main", &app_, recorder)));
        return show(recorder.wait());
    };
    const std::string first = invoke("local_video_get_model_preparation", {{"operation", "restyle"}});
    ASSERT_TRUE(first.starts_with("json:")) << first;
    const auto shown = nlohmann::json::parse(first.substr(5));
    EXPECT_EQ(shown["phase"], "missing-files");
    EXPECT_EQ(shown["operation"], "restyle");

    EXPECT_EQ(invoke("local_video_prepare_model_assets", {{"roots", {"relative"}}, {"downloadMissing", false}}),
              "error:\"Model folders must be absolute paths\"");
    EXPECT_EQ(invoke("local_video_prepare_model_assets",
                     {{"roots", std::vector<std::string>(17, "/m")}, {"downloadMissing", false}}),
              "error:\"Choose no more than sixteen model folders\"");
    EXPECT_EQ(invoke("local_video_prepare_model_assets",
                     {{"roots", nlohmann::json::array()}, {"downloadMissing", false}, {"destinationParent", "x"}}),
              "error:\"Download folder must be an absolute path\"");
    const std::string ran =
        invoke("local_video_prepare_model_assets", {{"roots", nlohmann::json::array()}, {"downloadMissing", false}});
    ASSERT_TRUE(ran.starts_with("json:")) << ran;
    EXPECT_EQ(nlohmann::json::parse(ran.substr(5))["phase"], "missing-files");
}

TEST_F(LocalVideoCommands, CancellingThePreparationRaisesTheRunsFlag) {
    EXPECT_EQ(call("local_video_cancel_model_preparation"), "json:null") << "nothing running is no error";
    auto run = state_->preparation()->begin(local_models::preparation::ModelPreparationSnapshot{}).value();
    EXPECT_EQ(call("local_video_cancel_model_preparation"), "json:null");
    EXPECT_TRUE(run.cancel_flag()->load());
}

// One run at a time; a run the page cancelled ends "cancelled", and a
// stored "generate" state is shown for "restyle" with its phase recomputed.
TEST_F(LocalVideoCommands, PreparationRunsOneAtATimeAndProjectsItsStateOntoAnotherOperation) {
    ::setenv("XDG_DATA_HOME", (scratch_.path() / "share").c_str(), 1);
    auto invoke = [&](const std::string& command, const nlohmann::json& args) {
        Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(make_call(command, args, "main", &app_, recorder)));
        return show(recorder.wait());
    };
    const nlohmann::json run_args{{"roots", nlohmann::json::array()}, {"downloadMissing", false}};
    namespace prep = local_models::preparation;
    auto running = prep::ModelPreparationSnapshot::new_for_operation({}, (scratch_.path() / "models").string(),
                                                                     local_models::LocalVideoOperation::Generate);
    auto run = state_->preparation()->begin(running).value();
    EXPECT_EQ(invoke("local_video_prepare_model_assets", run_args), "error:\"Model preparation is already running\"");
    EXPECT_EQ(call("local_video_cancel_model_preparation"), "json:null");
    auto ending = running;
    ending.phase = prep::PreparationPhase::Downloading;
    ending.received_bytes = 7;
    ASSERT_TRUE(run.finish(ending));
    const auto stored = nlohmann::json::parse(
        invoke("local_video_get_model_preparation", {{"operation", "generate"}}).substr(5));
    EXPECT_EQ(stored["phase"], "cancelled");
    EXPECT_EQ(stored["receivedBytes"], 7);

    const std::string shown = invoke("local_video_get_model_preparation", {{"operation", "restyle"}});
    ASSERT_TRUE(shown.starts_with("json:")) << shown;
    const auto projected = nlohmann::json::parse(shown.substr(5));
    EXPECT_EQ(projected["operation"], "restyle");
    EXPECT_EQ(projected["phase"], "missing-files");
    EXPECT_EQ(projected["receivedBytes"], 0);
    EXPECT_EQ(projected["requiredDownloadBytes"], projected["missingBytes"]);

    // With no run active a new one may start and answers its final state.
    const std::string ran = invoke("local_video_prepare_model_assets", run_args);
    ASSERT_TRUE(ran.starts_with("json:")) << ran;
    EXPECT_EQ(nlohmann::json::parse(ran.substr(5))["phase"], "missing-files");
}

}  // namespace
}  // namespace tavik::commands::local_video
