#include "local_models/asset_preparation.hpp"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "local_models/catalog.hpp"
#include "src/local_models/store_fixture.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::local_models::asset_preparation {
namespace {

namespace fs = std::filesystem;
using preparation::ModelPreparationSnapshot;
using preparation::PreparationPhase;

class AssetPreparation : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (scratch_.path() / "share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (scratch_.path() / "config").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

    fs::path data() const { return scratch_.path() / "share" / "tavik" / "local-video"; }

    // One whole run on `roots`, as the command starts it.
    ModelPreparationSnapshot run(const std::vector<std::string>& roots, bool download = false,
                                 std::optional<fs::path> parent = std::nullopt, bool cancelled = false) {
        auto initial = initial_snapshot().value();
        auto fresh = ModelPreparationSnapshot::new_for_operation(roots, initial.managed_directory,
                                                                 LocalVideoOperation::Generate);
        auto operation = state_->begin(fresh).value();
        if (cancelled) operation.cancel_flag()->store(true);
        auto stored = runtime::block_on(
            run_preparation(std::move(parent), data(), std::move(operation), std::move(fresh), download));
        EXPECT_TRUE(stored) << stored.error();
        return stored ? *stored : ModelPreparationSnapshot{};
    }
    nlohmann::json saved() const { return nlohmann::json::parse(test::file_text(data() / "model-storage.json")); }

    tavik::test::ScratchDir scratch_{"asset-preparation"};
    std::shared_ptr<preparation::ModelPreparationState> state_ = preparation::ModelPreparationState::create();
};

TEST_F(AssetPreparation, TheFirstSnapshotOffersTheSavedOrDetectedFolders) {
    auto first = initial_snapshot().value();
    EXPECT_TRUE(first.roots.empty());
    EXPECT_EQ(first.error, std::nullopt);
    EXPECT_EQ(first.managed_directory, (data() / "models").string());
    EXPECT_TRUE(fs::is_directory(data() / "models"));
    EXPECT_EQ(first.phase, PreparationPhase::MissingFiles);
    EXPECT_EQ(first.required_download_bytes, first.missing_bytes);
    EXPECT_GT(first.missing_bytes, 0U);

    fs::create_directories(scratch_.path() / "config" / "ComfyUI" / "config.json");
    auto broken = initial_snapshot().value();
    EXPECT_TRUE(broken.roots.empty());
    EXPECT_EQ(broken.error, "ComfyUI configuration must be a regular file");
}

TEST_F(AssetPreparation, ARunSortsAndSavesTheFoldersAndCountsPartials) {
    const fs::path real = fs::canonical(scratch_.path()) / "models-a";
    fs::create_directories(real);
    fs::create_directory_symlink(real, scratch_.path() / "models-link");
    const std::string gone = (scratch_.path() / "gone").string();
    fs::create_directories(data() / "models");
    const auto& first = catalog::builtin_artifacts()[0];
    test::write_file(data() / "models" / (std::string(first.file_name) + ".part"), std::string(1000, 'x'));

    auto done = run({real.string(), (scratch_.path() / "models-link").string(), gone});
    EXPECT_EQ(done.phase, PreparationPhase::MissingFiles);
    EXPECT_EQ(done.error, std::nullopt);
    std::vector<std::string> expected_roots{real.string(), gone};
    std::sort(expected_roots.begin(), expected_roots.end());
    EXPECT_EQ(done.roots, expected_roots) << "the linked root is the same folder";
    EXPECT_EQ(done.unavailable_roots, std::vector<std::string>{gone});
    EXPECT_EQ(done.managed_directory, fs::canonical(data() / "models").string());
    EXPECT_EQ(done.required_download_bytes, done.missing_bytes - 1000);
    EXPECT_TRUE(done.available_bytes.has_value());
    EXPECT_EQ(saved()["roots"], nlohmann::json(expected_roots));
    EXPECT_EQ(saved()["managedDirectory"], done.managed_directory);

    // A partial longer than its file counts as nothing to go.
    test::write_file(data() / "models" / (std::string(first.file_name) + ".part"),
                     std::string(static_cast<std::size_t>(std::min<std::uint64_t>(first.size_bytes + 1, 1 << 20)), 'x'));
    if (first.size_bytes + 1 <= (1 << 20)) {
        EXPECT_EQ(run({}).required_download_bytes, done.missing_bytes - first.size_bytes);
    }
}

TEST_F(AssetPreparation, AChosenParentIsSavedAndDownloadsStopAtTheDeviceCheck) {
    const fs::path parent = fs::canonical(scratch_.path()) / "Downloads";
    fs::create_directories(parent);
    auto failed = run({}, true, parent);
    EXPECT_EQ(failed.phase, PreparationPhase::Failed);
    // The model's tens of gigabytes meet the space check first on most
    // machines; with room enough the device check refuses.
    const std::string why = failed.error.value_or("");
    if (why.starts_with("insufficient download space: ")) {
        EXPECT_EQ(why, "insufficient download space: " + std::to_string(failed.required_download_bytes) +
                           " bytes needed, " + std::to_string(failed.available_bytes.value_or(0)) + " bytes available");
    } else {
        EXPECT_EQ(why, "Local model execution is not supported on this platform");
        EXPECT_EQ(failed.device_check, preparation::DeviceCheck::Unsupported);
    }
    EXPECT_EQ(saved()["managedDirectory"], (parent / "Tavik Models").string());
    EXPECT_EQ(saved()["roots"], nlohmann::json::array({(data() / "models").string()}));

    auto relative = initial_snapshot().value();
    auto fresh = ModelPreparationSnapshot::new_for_operation({"relative"}, relative.managed_directory,
                                                             LocalVideoOperation::Generate);
    auto operation = state_->begin(fresh).value();
    auto stored = runtime::block_on(run_preparation(std::nullopt, data(), std::move(operation), fresh, false)).value();
    EXPECT_EQ(stored.error, "Model folders must be absolute paths");

    EXPECT_EQ(run({}, false, std::nullopt, true).phase, PreparationPhase::Cancelled);
}

}  // namespace
}  // namespace tavik::local_models::asset_preparation
