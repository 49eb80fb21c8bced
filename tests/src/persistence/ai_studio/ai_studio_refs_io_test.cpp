#include "persistence/ai_studio/ai_studio_refs_io.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "persistence/dirs.hpp"
#include "state/app/project_domain.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using state::app::ProjectStorageMode;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class MediaIndexRewrite : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* v = std::getenv("XDG_RUNTIME_DIR")) saved_ = v;
        fs::create_directories(root() / ".tavik");
        fs::create_directories(scratch_.path() / "run");
        fs::permissions(scratch_.path() / "run", fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (scratch_.path() / "run").c_str(), 1);
    }
    void TearDown() override {
        if (saved_) ::setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
    }
    fs::path root() const { return scratch_.path() / "p"; }
    fs::path entry() const { return root() / ".tavik" / "project.tavik"; }

    Result<MediaIndexSync> sync() {
        auto lock = acquire_workspace_lifecycle_lock(root());
        EXPECT_TRUE(lock);
        types::ProjectState project;
        project.project_info.file_path = entry().string();
        return runtime::block_on(
            sync_media_index_atomic_locked(root(), project, *lock, ProjectStorageMode::InlineWorkspace));
    }

    test::ScratchDir scratch_{"media-index-sync"};
    std::optional<std::string> saved_;
};

TEST_F(MediaIndexRewrite, WritesTheIndexAndAddsTheIncludeOnce) {
    std::ofstream(entry()) << "project {\n    width: 1920\n}\n\ninclude \"other.tavik\"\n";
    auto first = sync();
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_TRUE(first->index_written);
    EXPECT_TRUE(first->entry_written);
    const std::string text = read_text(entry());
    const auto index_at = text.find("include \"media/index.tavik\"");
    ASSERT_NE(index_at, std::string::npos) << text;
    EXPECT_LT(index_at, text.find("include \"other.tavik\""));
    EXPECT_TRUE(fs::is_regular_file(root() / ".tavik" / "media" / "index.tavik"));

    // Nothing changed: nothing is written again.
    auto second = sync();
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_FALSE(second->index_written);
    EXPECT_FALSE(second->entry_written);
    EXPECT_EQ(read_text(entry()), text);
}

TEST_F(MediaIndexRewrite, ALayoutThatDisagreesIsNotWritten) {
    std::ofstream(entry()) << "project {\n    width: 1920\n}\n";
    auto lock = acquire_workspace_lifecycle_lock(root());
    ASSERT_TRUE(lock);
    types::ProjectState project;
    auto refused = runtime::block_on(sync_media_index_atomic_locked(root(), project, *lock, std::nullopt));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().as<error_kind::ProjectCorrupted>());
    EXPECT_FALSE(fs::exists(root() / ".tavik" / "media" / "index.tavik"));
}

}  // namespace
}  // namespace tavik::commands::project
