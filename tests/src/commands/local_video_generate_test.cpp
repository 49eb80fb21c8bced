#include "commands/local_video_generate.hpp"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "local_models/local_video_state.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/local_models/store_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::local_video_generate {
namespace {

namespace fs = std::filesystem;
using namespace tavik::ipc::testing;
using nlohmann::json;

class LocalVideoGenerateCommands : public ::testing::Test {
protected:
    void SetUp() override {
        app_.managed().manage(std::make_shared<local_models::LocalVideoState>(data()));
        ASSERT_TRUE(register_local_video_generate_commands(dispatcher_));
    }
    std::string call(const std::string& command, const json& args) {
        Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(make_call(command, args, "main", &app_, recorder)));
        return show(recorder.wait());
    }
    fs::path data() const { return scratch_.path() / "data" / "tavik" / "local-video"; }
    // The sample model installed and active.
    std::string install_sample() {
        fs::create_directories(data());
        auto store = local_models::PackageStore::open(data(), "0.80.0").value();
        const std::string bytes = local_models::test::manifest_bytes(0);
        const std::string digest = local_models::test::digest_of(bytes);
        EXPECT_TRUE(store.stage(bytes, digest, bytes.size()));
        EXPECT_TRUE(store.activate_inner("local:sample-model", digest, std::nullopt));
        return digest;
    }

    tavik::test::ScratchDir scratch_{"generation-commands"};
    tavik::test::ScopedEnv data_env_{"XDG_DATA_HOME", (scratch_.path() / "data").string()};
    FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(LocalVideoGenerateCommands, ConfigurationOfTheInstalledRecipeSaysThePlatformIsUnsupported) {
    const std::string get = "local_video_get_generation_configuration";
    EXPECT_EQ(call(get, json::object()), "error:\"Install or link this local model in Settings\"");
    const std::string digest = install_sample();
    for (const json& args : {json::object(), json{{"operation", nullptr}, {"modelId", nullptr}, {"library", nullptr}},
                             json{{"operation", "generate"}, {"modelId", "local:sample-model"},
                                  {"library", {{"packageDigest", digest}, {"recipeId", "t2v"}}}}}) {
        const std::string shown = call(get, args);
        ASSERT_TRUE(shown.starts_with("json:")) << args << " " << shown;
        const json answer = json::parse(shown.substr(5));
        EXPECT_EQ(answer["supportedPlatform"], false) << args;
        EXPECT_EQ(answer["library"]["packageDigest"], digest) << args;
    }
    EXPECT_EQ(call(get, {{"operation", "generate_image"}}),
              "error:\"This package does not support the selected operation\"");
    // Argument errors come before any store access.
    const std::string unknown = call(get, {{"library", {{"packageDigest", digest}, {"extra", 1}}}});
    EXPECT_NE(unknown.find("library"), std::string::npos) << unknown;
    const std::string operation = call(get, {{"operation", "paint"}});
    EXPECT_NE(operation.find("operation"), std::string::npos) << operation;
}

TEST_F(LocalVideoGenerateCommands, CreationAndInspectionRefuseOnlyAfterReadingTheirArguments) {
    const json request = json::parse(
        R"({"expectedProjectRoot":"/p","modelId":"local:m","prompt":"a cat","width":640,"height":360,"frames":49})");
    // Read whole first; then, without a project open in the window, the
    // session argument fails (the refusal itself: LocalVideoTaskCommands).
    const std::string windowless = call("local_video_create_task", {{"request", request}});
    EXPECT_TRUE(windowless.starts_with("error:")) << windowless;
    EXPECT_EQ(windowless.find("Windows"), std::string::npos) << windowless;
    json unknown = request;
    unknown["colour"] = "red";
    const std::string malformed = call("local_video_create_task", {{"request", unknown}});
    EXPECT_NE(malformed.find("request"), std::string::npos) << malformed;
    EXPECT_NE(call("local_video_create_task", json::object()).find("request"), std::string::npos);

    const std::string inspect = "local_video_inspect_reference_media";
    const std::string no_audios =
        call(inspect, {{"expectedProjectRoot", "/p"}, {"referenceVideos", json::array()}});
    EXPECT_NE(no_audios.find("referenceAudios"), std::string::npos) << no_audios;
    // Without a project open in the window the session argument fails.
    const std::string no_session = call(
        inspect, {{"expectedProjectRoot", "/p"}, {"referenceVideos", json::array()}, {"referenceAudios", json::array()}});
    EXPECT_TRUE(no_session.starts_with("error:")) << no_session;
    EXPECT_EQ(no_session.find("not supported"), std::string::npos) << no_session;
}

}  // namespace
}  // namespace tavik::commands::local_video_generate
