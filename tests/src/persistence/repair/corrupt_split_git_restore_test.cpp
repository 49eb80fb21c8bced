#include "persistence/repair/corrupt_split_git_restore.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "bridge/project_to_ast.hpp"
#include "persistence/open/new_open_seed.hpp"
#include "state/git_repo.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "taviklang/printer/printer.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;

class HistoryRestore : public ::testing::Test {
protected:
    fs::path dot() const { return scratch_.path() / "Film" / ".tavik"; }
    test::ScratchDir scratch_{"history-restore"};
};

TEST_F(HistoryRestore, TheHeadMustBeASplitEntry) {
    const std::string git = "git -C " + test::shell_quote(dot().string()) +
                            " -c user.email=t@example.com -c user.name=t ";
    fs::create_directories(dot());
    ASSERT_TRUE(test::shell_output(git + "init -q && echo ok"));
    auto commit = [&](const std::string& entry) {
        test::write_text(dot() / "project.tavik", entry);
        test::write_text(dot() / "media" / "index.tavik", "// Managed by Tavik. Do not edit manually.\n");
        ASSERT_TRUE(test::shell_output(git + "add -A && " + git + "commit -qm step --allow-empty && echo ok"));
    };
    types::ProjectState project;
    project.sequences = {make_seed_sequence(project.project_settings)};
    auto inline_file = bridge::project_to_ast_inner(project, true, false);
    ASSERT_TRUE(inline_file);
    commit(taviklang::printer::print(*inline_file));
    auto repo = state::GitRepo::open_or_init(dot());
    ASSERT_TRUE(repo) << repo.error().to_string();

    auto inline_head = read_head_workspace_files(**repo);
    ASSERT_FALSE(inline_head);
    EXPECT_EQ(inline_head.error().to_string(), "Project corrupted: Internal history does not contain a split project entry");

    commit("\xff\xfe project");
    auto binary = read_head_workspace_files(**repo);
    ASSERT_FALSE(binary);
    EXPECT_TRUE(binary.error().to_string().starts_with("Project corrupted: Internal history project entry is not UTF-8: "))
        << binary.error().to_string();

    // The media index is restored only when included under its own name.
    const std::string split = "project {\n    width: 1920\n    height: 1080\n\n    fps: 29.97\n}\n\n";
    commit(split + "include \"./media/index.tavik\"\n");
    auto other_spelling = read_head_workspace_files(**repo);
    ASSERT_TRUE(other_spelling) << other_spelling.error().to_string();
    EXPECT_FALSE(other_spelling->media_index);
    commit(split + "include \"media/index.tavik\"\n");
    auto restored = read_head_workspace_files(**repo);
    ASSERT_TRUE(restored) << restored.error().to_string();
    EXPECT_EQ(restored->entry, split + "include \"media/index.tavik\"\n");
    EXPECT_EQ(restored->media_index, "// Managed by Tavik. Do not edit manually.\n");
}

}  // namespace
}  // namespace tavik::commands::project
