#include "commands/local_model_library_storage.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::local_model_library_storage {
namespace {

namespace fs = std::filesystem;
using namespace tavik::ipc::testing;

class StorageCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", scratch_.path().c_str(), 1);
        ASSERT_TRUE(register_local_model_library_storage_commands(dispatcher_));
    }

    std::string call(const std::string& command) {
        Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(make_call(command, nlohmann::json::object(), "main", &app_, recorder)));
        return show(recorder.wait());
    }

    fs::path data() const { return scratch_.path() / "tavik" / "local-video"; }

    tavik::test::ScratchDir scratch_{"storage-commands"};
    FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(StorageCommands, GetStorageNamesTheManagedFolderAndItsFreeSpace) {
    const std::string shown = call("local_model_library_get_storage");
    ASSERT_TRUE(shown.starts_with("json:")) << shown;
    const std::string text = shown.substr(5);
    const std::string prefix = "{\"directory\":\"" + (data() / "models").string() + "\",\"availableBytes\":";
    EXPECT_TRUE(text.starts_with(prefix)) << text;
    const auto body = nlohmann::json::parse(text);
    EXPECT_TRUE(body["availableBytes"].is_number_unsigned()) << "the nearest existing parent is measured";

    fs::create_directories(data());
    std::ofstream(data() / "model-storage.json") << R"({"version":2,"roots":[],"managedDirectory":"/m"})";
    EXPECT_EQ(call("local_model_library_get_storage"),
              "error:\"Invalid model storage settings or too many model folders\"");
}

}  // namespace
}  // namespace tavik::commands::local_model_library_storage
