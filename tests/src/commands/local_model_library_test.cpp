#include "commands/local_model_library.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "local_models/local_video_state.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/local_models/store_fixture.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::local_model_library {
namespace {

namespace fs = std::filesystem;
using namespace tavik::ipc::testing;

class LibraryCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", scratch_.path().c_str(), 1);
        app_.managed().manage(state_);
        ASSERT_TRUE(register_local_model_library_commands(dispatcher_));
    }

    std::string call(const std::string& command, const nlohmann::json& args, platform::AppHandle* app = nullptr) {
        Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(make_call(command, args, "main", app ? app : &app_, recorder)));
        return show(recorder.wait());
    }

    fs::path data() const { return scratch_.path() / "tavik" / "local-video"; }

    tavik::test::ScratchDir scratch_{"library-commands"};
    std::shared_ptr<local_models::LocalVideoState> state_ = std::make_shared<local_models::LocalVideoState>(data());
    FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(LibraryCommands, CancelRaisesTheFlagUntilTheOperationEnds) {
    const nlohmann::json args{{"modelId", "local:m"}};
    EXPECT_EQ(call("local_model_library_cancel", args), "error:\"No model operation is running\"");
    auto flag = state_->library()->begin("local:m", false).value();
    EXPECT_EQ(call("local_model_library_cancel", args), "json:null");
    EXPECT_EQ(call("local_model_library_cancel", args), "json:null") << "a second cancel before the end";
    EXPECT_TRUE(flag->load());
    state_->library()->finish("local:m", std::nullopt);
    EXPECT_EQ(call("local_model_library_cancel", args), "error:\"No model operation is running\"");

    const std::string missing = call("local_model_library_cancel", nlohmann::json::object());
    EXPECT_NE(missing.find("modelId"), std::string::npos) << missing;
    FakeApp bare;
    const std::string unmanaged = call("local_model_library_cancel", args, &bare);
    EXPECT_TRUE(unmanaged.starts_with("error:")) << unmanaged;
}

TEST_F(LibraryCommands, RemoveConfigurationPassesTheStoreMessageOn) {
    const std::string model = "local:sample-model";
    fs::create_directories(data());
    auto store = local_models::PackageStore::open(data(), "0.80.0").value();
    const std::string bytes = local_models::test::manifest_bytes(0);
    const std::string digest = local_models::test::digest_of(bytes);
    ASSERT_TRUE(store.stage(bytes, digest, bytes.size()));
    ASSERT_TRUE(store.activate_inner(model, digest, std::nullopt));
    const auto saved = store.clone_configuration_inner(model, digest, "t2v", "Mine", std::nullopt).value();

    const nlohmann::json args{{"configurationId", saved.id}};
    EXPECT_EQ(call("local_model_library_remove_configuration", args), "json:null");
    EXPECT_TRUE(store.snapshot().value().configurations.empty());
    EXPECT_EQ(call("local_model_library_remove_configuration", args), "error:\"Configuration not found\"");
    const std::string wrong = call("local_model_library_remove_configuration", {{"configurationId", 7}});
    EXPECT_NE(wrong.find("configurationId"), std::string::npos) << wrong;
}

}  // namespace
}  // namespace tavik::commands::local_model_library
