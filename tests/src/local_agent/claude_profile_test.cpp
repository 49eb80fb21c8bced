#include "local_agent/claude_profile.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::local_agent::claude {
namespace {

mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(ClaudeProfileTest, TheProfileFolderIsPrivateToTheUser) {
    test::ScratchDir scratch("claude_profile");
    test::ScopedEnv data("XDG_DATA_HOME", (scratch.path() / "data").string());
    auto made = profile_dir();
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->filename(), "claude-code");
    EXPECT_EQ(mode_of(*made), 0700u);
    EXPECT_EQ(profile_dir().value(), *made) << "an existing folder is used again";

    ASSERT_EQ(::chmod(made->c_str(), 0777), 0);
    auto open = profile_dir();
    ASSERT_FALSE(open) << "a folder others can write to is refused";
    EXPECT_TRUE(open.error().starts_with("Claude Code profile: ")) << open.error();
}

}  // namespace
}  // namespace tavik::local_agent::claude
