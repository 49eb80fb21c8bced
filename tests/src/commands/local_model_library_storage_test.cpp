#include "commands/local_model_library_storage.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "local_models/asset_lifecycle_lock.hpp"
#include "local_models/local_video_state.hpp"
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
        app_.managed().manage(state_);
        ASSERT_TRUE(register_local_model_library_storage_commands(dispatcher_));
    }

    std::string call(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
        Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(make_call(command, args, "main", &app_, recorder)));
        return show(recorder.wait());
    }

    fs::path data() const { return scratch_.path() / "tavik" / "local-video"; }

    std::string set_storage(const fs::path& parent) {
        return call("local_model_library_set_storage", {{"parent", parent.string()}});
    }
    std::string settings_text() const {
        std::ifstream in(data() / "model-storage.json");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    tavik::test::ScratchDir scratch_{"storage-commands"};
    std::shared_ptr<local_models::LocalVideoState> state_ = std::make_shared<local_models::LocalVideoState>(data());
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

TEST_F(StorageCommands, SetStorageMovesDownloadsIntoAMarkedFolderAndKeepsTheOldOne) {
    const fs::path parent = scratch_.path() / "Downloads";
    fs::create_directories(parent / "someone-elses");
    const std::string shown = set_storage(parent);
    ASSERT_TRUE(shown.starts_with("json:")) << shown;
    const fs::path managed = fs::canonical(parent) / "Tavik Models";
    EXPECT_EQ(nlohmann::json::parse(shown.substr(5))["directory"], managed.string());
    std::ifstream marker(managed / ".tavik-model-storage");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(marker), {}), "tavik-model-storage-v1\n");
    const auto settings = nlohmann::json::parse(settings_text());
    EXPECT_EQ(settings["roots"], nlohmann::json::array({(data() / "models").string()}));
    EXPECT_EQ(settings["managedDirectory"], managed.string());

    // The marked folder itself is kept; no second "Tavik Models" inside it.
    ASSERT_TRUE(set_storage(managed).starts_with("json:"));
    EXPECT_FALSE(fs::exists(managed / "Tavik Models"));
    EXPECT_EQ(nlohmann::json::parse(settings_text())["managedDirectory"], managed.string());

    // Back to the default folder: no marker is written there.
    fs::create_directories(data() / "models");
    ASSERT_TRUE(set_storage(data() / "models").starts_with("json:"));
    EXPECT_FALSE(fs::exists(data() / "models" / ".tavik-model-storage"));
    EXPECT_EQ(nlohmann::json::parse(settings_text())["roots"], nlohmann::json::array({managed.string()}));
}

TEST_F(StorageCommands, SetStorageRefusalsLeaveTheSettingsAlone) {
    const fs::path taken = scratch_.path() / "Taken";
    fs::create_directories(taken / "Tavik Models");
    std::ofstream(taken / "Tavik Models" / "notes.txt") << "mine";
    fs::create_directories(data());
    std::ofstream(data() / "model-storage.json")
        << R"({"version":1,"roots":[],"managedDirectory":")" + (data() / "models").string() + "\"}";
    const std::string before = settings_text();

    EXPECT_EQ(call("local_model_library_set_storage", {{"parent", "Downloads"}}),
              "error:\"Download folder must be an absolute path\"");
    EXPECT_EQ(set_storage(taken),
              "error:\"Cannot initialize model download folder: Folder contains existing or unrecognized files\"");
    {
        auto busy = local_models::asset_lifecycle_lock().try_lock();
        ASSERT_TRUE(busy.owns_lock());
        EXPECT_EQ(set_storage(scratch_.path()),
                  "error:\"Wait for model preparation or cleanup to finish before changing its download folder\"");
    }
    for (const bool update : {false, true}) {
        ASSERT_TRUE(state_->library()->begin("local:m", update));
        EXPECT_EQ(set_storage(scratch_.path()),
                  "error:\"Wait for model preparation to finish before changing its download folder\"");
        state_->library()->finish("local:m", std::nullopt);
    }
    EXPECT_EQ(settings_text(), before);
    EXPECT_FALSE(fs::exists(scratch_.path() / "Tavik Models"));
    const std::string missing = call("local_model_library_set_storage");
    EXPECT_NE(missing.find("parent"), std::string::npos) << missing;
}

// Sixteen model folders already: keeping the old download folder as a
// model folder would make a seventeenth, so the move is refused.
TEST_F(StorageCommands, SetStorageRefusesASeventeenthModelFolder) {
    fs::create_directories(data());
    nlohmann::json roots = nlohmann::json::array();
    for (int i = 0; i < 16; ++i) roots.push_back("/models-" + std::to_string(i));
    std::ofstream(data() / "model-storage.json")
        << nlohmann::json{{"version", 1}, {"roots", roots}, {"managedDirectory", (data() / "models").string()}}.dump();
    const std::string before = settings_text();
    const fs::path parent = scratch_.path() / "Elsewhere";
    fs::create_directories(parent);
    EXPECT_EQ(set_storage(parent), "error:\"Invalid model storage settings or too many model folders\"");
    EXPECT_EQ(settings_text(), before);
    EXPECT_FALSE(fs::exists(parent / "Tavik Models"));
}

}  // namespace
}  // namespace tavik::commands::local_model_library_storage
