#include "commands/project/save_commit.hpp"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "runtime/runtime.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/app_state.hpp"
#include "support/scratch_dir.hpp"
#include "utils/log.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

class InstallGitRepo : public ::testing::Test {
protected:
    test::ScratchDir scratch{"install-git-repo"};
    fs::path root = scratch.path() / "Project";
    std::shared_ptr<state::app::AppState> state = state::app::testing::make_main_state("Project");
    void SetUp() override { fs::create_directories(root / ".tavik"); }
};

TEST_F(InstallGitRepo, AStoreThatCannotBeOpenedEmptiesTheSlot) {
    runtime::block_on(install_git_repo(root, *state));
    EXPECT_TRUE(runtime::block_on([&]() -> runtime::Task<bool> {
        auto repo = co_await state->project.git_repo.read();
        co_return *repo != nullptr;
    }()));

    const fs::path file_root = scratch.path() / "a-file";
    write_file(file_root, "not a folder");
    log::Capture capture;
    runtime::block_on(install_git_repo(file_root, *state));
    // One warning naming the folder, then the store's error.
    bool warned = false;
    for (const auto& record : capture.records()) {
        if (record.message.starts_with("Failed to open internal git store for " + file_root.string() + ": ")) {
            warned = true;
        }
    }
    EXPECT_TRUE(warned);
    EXPECT_TRUE(runtime::block_on([&]() -> runtime::Task<bool> {
        auto repo = co_await state->project.git_repo.read();
        co_return *repo == nullptr;
    }()));
}

TEST_F(InstallGitRepo, NoRootEmptiesTheSlot) {
    runtime::block_on(install_git_repo(root, *state));
    runtime::block_on(install_git_repo(std::nullopt, *state));
    EXPECT_TRUE(runtime::block_on([&]() -> runtime::Task<bool> {
        auto repo = co_await state->project.git_repo.read();
        co_return *repo == nullptr;
    }()));
}

}  // namespace
}  // namespace tavik::commands::project
