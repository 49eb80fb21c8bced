#include "persistence/ai_studio/ai_studio_refs_io.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "persistence/dirs.hpp"
#include "src/state/app/app_state_fixture.hpp"
#include "state/app/project_domain.hpp"
#include "support/scratch_dir.hpp"
#include "types/project.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;
using state::app::ProjectStorageMode;

// Names of the files in the watched folders that were opened, read or
// written since the watch began.
std::vector<std::string> touched_names(int fd) {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->len > 0 && (event->mask & IN_ISDIR) == 0) names.emplace_back(event->name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return names;
}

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

// With the window's written-hash record, a second unchanged synchronisation
// neither reads nor writes; a file changed behind it is looked at again.
TEST_F(MediaIndexRewrite, TheWindowsRecordSparesAnUnchangedIndexAndEntry) {
    std::ofstream(entry()) << "project {\n    width: 1920\n}\n";
    auto state = state::app::testing::make_main_state("p");
    types::ProjectState project;
    project.project_info.file_path = entry().string();
    auto run = [&]() {
        auto lock = acquire_workspace_lifecycle_lock(root());
        EXPECT_TRUE(lock);
        return runtime::block_on(
            sync_media_index_atomic_locked(root(), state.get(), project, *lock, ProjectStorageMode::InlineWorkspace));
    };
    auto first = run();
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_TRUE(first->reconciled && first->index_written && first->entry_written);
    EXPECT_EQ(first->entry_path, entry());
    EXPECT_EQ(first->index_path, root() / ".tavik" / "media" / "index.tavik");

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    const std::uint32_t kinds = IN_ACCESS | IN_OPEN | IN_MODIFY | IN_CREATE | IN_MOVED_TO;
    ASSERT_GE(::inotify_add_watch(watch, (root() / ".tavik").c_str(), kinds), 0);
    ASSERT_GE(::inotify_add_watch(watch, (root() / ".tavik" / "media").c_str(), kinds), 0);
    auto second = run();
    const std::vector<std::string> touched = touched_names(watch);
    ::close(watch);
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_TRUE(touched.empty()) << touched.front();
    EXPECT_FALSE(second->reconciled || second->entry_checked || second->entry_written || second->index_written);
    EXPECT_FALSE(second->entry_path);

    // Replaced outside this process: the stat sees it and the text returns.
    const fs::path index = root() / ".tavik" / "media" / "index.tavik";
    const std::string written = read_text(index);
    std::ofstream(index, std::ios::trunc) << "# edited elsewhere, longer than before ............................\n";
    auto third = run();
    ASSERT_TRUE(third) << third.error().to_string();
    EXPECT_TRUE(third->index_written);
    EXPECT_EQ(read_text(index), written);
}

}  // namespace
}  // namespace tavik::commands::project
