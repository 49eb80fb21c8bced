// A project's folder from its recorded path, and one folder under two names.

#include "persistence/workspace/workspace_root.hpp"

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"
#include "types/project.hpp"

namespace tavik::commands::project {
namespace {

namespace fs = std::filesystem;

TEST(WorkspaceRoot, FolderOfTheRecordedEntry) {
    types::ProjectState p;
    EXPECT_EQ(workspace_root_for_project(p), std::nullopt) << "never saved";
    p.project_info.file_path = "/p/cut.tavik";
    EXPECT_EQ(workspace_root_for_project(p), std::nullopt) << "a legacy file";
    p.project_info.file_path = "/p/.tavik/project.tavik";
    EXPECT_EQ(workspace_root_for_project(p), fs::path("/p"));
}

TEST(WorkspaceRoot, SameFolderThroughLinksAndMissingFolders) {
    test::ScratchDir scratch("workspace-root");
    const fs::path real = scratch.path() / "real";
    fs::create_directories(real);
    fs::create_symlink(real, scratch.path() / "link");
    fs::create_directories(scratch.path() / "other");
    EXPECT_EQ(same_workspace_root(real, scratch.path() / "link"), true);
    EXPECT_EQ(same_workspace_root(real, scratch.path() / "other"), false);
    const fs::path missing = scratch.path() / "missing";
    auto unresolved = same_workspace_root(real, missing);
    ASSERT_FALSE(unresolved);
    EXPECT_EQ(unresolved.error().to_string(),
              TavikError::io("resolve project lifecycle root " + missing.string() +
                             ": No such file or directory (os error 2)")
                  .to_string());
}

}  // namespace
}  // namespace tavik::commands::project
