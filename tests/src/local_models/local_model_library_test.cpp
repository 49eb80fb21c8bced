#include "local_models/local_model_library.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "local_models/asset_lifecycle_lock.hpp"
#include "local_models/local_model_library_remove.hpp"
#include "runtime/runtime.hpp"
#include "src/local_models/store_fixture.hpp"

namespace tavik::local_models {
namespace {

namespace fs = std::filesystem;
namespace removal = local_model_library_remove;

const char* const kModel = "local:sample-model";

// The library's data folder under a scratch XDG_DATA_HOME, with one model
// activated whose one managed file is `weights`.
class LibraryMaintenance : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", scratch_.path().c_str(), 1);
        fs::create_directories(models());
        auto opened = PackageStore::open(data(), "0.80.0");
        ASSERT_TRUE(opened) << opened.error();
        store_ = std::move(*opened);
        const std::string bytes = test::manifest_bytes(0);
        digest_ = test::digest_of(bytes);
        ASSERT_TRUE(store_->stage(bytes, digest_, bytes.size()));
        const LibraryArtifact file{"weights", weights().string(), 10, std::string(64, '0'), true};
        ASSERT_TRUE(store_->activate_inner(kModel, digest_, std::vector{file}));
    }

    fs::path data() const { return scratch_.path() / "tavik" / "local-video"; }
    fs::path models() const { return data() / "models"; }
    fs::path weights() const { return models() / "library" / "w.safetensors"; }

    tavik::test::ScratchDir scratch_{"library-maintenance"};
    std::optional<PackageStore> store_;
    std::string digest_;
};

TEST_F(LibraryMaintenance, UninstallForgetsFilesTheUserAlreadyDeleted) {
    ASSERT_TRUE(removal::uninstall(*store_, data(), kModel, true));
    EXPECT_TRUE(store_->pending_cleanup().value().empty());
    EXPECT_TRUE(store_->list().value().empty());
}

TEST_F(LibraryMaintenance, AFileStillPresentStaysQueuedUntilItIsGone) {
    fs::create_directories(weights().parent_path());
    test::write_file(weights(), "0123456789");
    EXPECT_EQ(removal::uninstall(*store_, data(), kModel, true).error(), "Managed model cleanup requires Windows");
    EXPECT_EQ(store_->pending_cleanup().value().size(), 1U);
    EXPECT_TRUE(fs::exists(weights())) << "nothing is deleted on this platform";

    fs::remove(weights());
    ASSERT_TRUE(removal::resume_cleanup(*store_, data()));
    EXPECT_TRUE(store_->pending_cleanup().value().empty());
}

TEST_F(LibraryMaintenance, InvalidStorageSettingsFailEveryCleanup) {
    ASSERT_TRUE(store_->uninstall_with_cleanup(kModel, true));
    test::write_file(data() / "model-storage.json", R"({"version":2,"roots":[],"managedDirectory":"/m"})");
    const std::string settings_message = "Invalid model storage settings or too many model folders";
    EXPECT_EQ(removal::resume_cleanup(*store_, data()).error(), settings_message);
    EXPECT_EQ(store_->pending_cleanup().value().size(), 1U);

    // The background pass records the same message as the maintenance error.
    auto state = std::make_shared<LibraryState>();
    ASSERT_TRUE(state->begin_cleanup(true).value());
    runtime::block_on(local_model_library::run_cleanup(state));
    EXPECT_EQ(state->maintenance_error().value(), settings_message);

    fs::remove(data() / "model-storage.json");
    ASSERT_TRUE(state->begin_cleanup(true).value());
    runtime::block_on(local_model_library::run_cleanup(state));
    EXPECT_EQ(state->maintenance_error().value(), std::nullopt);
    EXPECT_TRUE(store_->pending_cleanup().value().empty());
}

TEST_F(LibraryMaintenance, UninstallWaitsForTheAssetLifecycleLock) {
    auto held = local_models::asset_lifecycle_lock().try_lock();
    ASSERT_TRUE(held.owns_lock());
    std::atomic<bool> finished = false;
    std::thread uninstalling([&] {
        EXPECT_TRUE(removal::uninstall(*store_, data(), kModel, true));
        finished = true;
    });
    // The uninstall parks on the lock; the store is untouched meanwhile.
    while (local_models::asset_lifecycle_lock().waiting() == 0) std::this_thread::yield();
    EXPECT_FALSE(finished);
    EXPECT_EQ(store_->list().value().size(), 1U);
    held.release();
    uninstalling.join();
    EXPECT_TRUE(store_->list().value().empty());
}

TEST_F(LibraryMaintenance, SavingAConfigurationKeepsItsRecipe) {
    namespace library = local_model_library;
    ASSERT_TRUE(library::local_model_library_save_configuration(
        {kModel, std::nullopt, std::nullopt, "t2v", digest_, "Mine", RecipeDefaults{"r720", 49, std::nullopt}}));
    const Configuration saved = store_->snapshot().value().configurations.at(0);

    struct Case {
        const char* what;
        library::SaveConfiguration request;
        std::string error;
    };
    const RecipeDefaults defaults = saved.defaults;
    const Case refused[] = {
        {"unknown id", {kModel, "nope", 1, "t2v", digest_, "x", defaults}, "Configuration not found"},
        {"another recipe", {kModel, saved.id, 1, "i2v", digest_, "x", defaults},
         "Configuration recipe cannot be replaced; clone it instead"},
        {"another base", {kModel, saved.id, 1, "t2v", std::string(64, 'a'), "x", defaults},
         "Configuration recipe cannot be replaced; clone it instead"},
        {"another model", {"local:other", saved.id, 1, "t2v", digest_, "x", defaults},
         "Configuration recipe cannot be replaced; clone it instead"},
        {"no revision", {kModel, saved.id, std::nullopt, "t2v", digest_, "x", defaults},
         "Configuration revision required"},
        {"stale revision", {kModel, saved.id, 2, "t2v", digest_, "x", defaults}, "Configuration revision changed"},
    };
    const std::string before = test::file_text(data() / "library" / "registry.json");
    for (const Case& c : refused) {
        EXPECT_EQ(library::local_model_library_save_configuration(c.request).error(), c.error) << c.what;
    }
    EXPECT_EQ(test::file_text(data() / "library" / "registry.json"), before);

    ASSERT_TRUE(library::local_model_library_save_configuration({kModel, saved.id, 1, "t2v", digest_, "Renamed", defaults}));
    const Configuration renamed = store_->snapshot().value().configurations.at(0);
    EXPECT_EQ(renamed.name, "Renamed");
    EXPECT_EQ(renamed.revision, 2U);

    ASSERT_TRUE(library::local_model_library_remove_configuration(saved.id));
    EXPECT_EQ(library::local_model_library_remove_configuration(saved.id).error(), "Configuration not found");
}

TEST_F(LibraryMaintenance, EveryInstallationEndsUnsupported) {
    LibraryState state;
    ASSERT_TRUE(state.begin(kModel, false));
    local_model_library::finish_install(state, kModel);
    const auto operations = state.snapshot().value();
    ASSERT_EQ(operations.size(), 1U);
    EXPECT_EQ(operations[0].phase, "error");
    EXPECT_EQ(operations[0].message, "Local model execution is not supported on this platform");

    auto snapshot = local_model_library::read_snapshot(*store_, state, "https://example.invalid");
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->operations, operations);
    EXPECT_EQ(snapshot->registry.installations.size(), 1U);
}

}  // namespace
}  // namespace tavik::local_models
