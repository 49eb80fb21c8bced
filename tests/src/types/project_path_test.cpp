// Workspace entry paths: the shape rules over spellings, the root, and the
// disk-backed resolution and normalisation against realpath(1).

#include "types/project_path.hpp"

#include <gtest/gtest.h>

#include "support/shell_command.hpp"
#include "temp_tree.hpp"

namespace tavik::types {
namespace {

namespace fs = std::filesystem;

TEST(WorkspaceEntryPath, ParseKeepsSpellingAndFindsRoot) {
    struct Case {
        const char* path;
        const char* root;  // nullptr: refused
    };
    const Case cases[] = {
        {"/p/.tavik/project.tavik", "/p"},
        {"/p/.tavik/project.tavik/", "/p"},
        {"/p/.tavik//project.tavik", "/p"},
        {"/p/.tavik/./project.tavik", "/p"},
        {"/p//.tavik/project.tavik/.", "/p"},
        {".tavik/project.tavik", ""},
        {"/.tavik/project.tavik", "/"},
        {"./.tavik/project.tavik", "."},
        {"/p/x/../.tavik/project.tavik", "/p/x/.."},
        {"/p/.TAVIK/project.tavik", nullptr},
        {"/p/.tavik/Project.tavik", nullptr},
        {"project.tavik", nullptr},
        {"/p/.tavik/../project.tavik", nullptr},
        {"/p/.tavik/project.tavik/..", nullptr},
        {"/p/.tavik", nullptr},
        {"", nullptr},
        {"/", nullptr},
        {"/p/\xff.tavik/project.tavik", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto entry = WorkspaceEntryPath::parse(std::string_view(c.path));
        ASSERT_EQ(entry.has_value(), c.root != nullptr);
        if (!entry) continue;
        EXPECT_EQ(entry->entry_path(), c.path);
        EXPECT_EQ(entry->root_path(), c.root);
    }
}

TEST(WorkspaceEntryPath, FromRootJoinsOnceAndAlwaysParses) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ".tavik/project.tavik"},
        {"/", "/.tavik/project.tavik"},
        {"/a/b", "/a/b/.tavik/project.tavik"},
        {"/a/b/", "/a/b/.tavik/project.tavik"},
        {"/a/", "/a/.tavik/project.tavik"},
    };
    for (const auto& [root, entry] : cases) {
        const auto e = WorkspaceEntryPath::from_root(root);
        EXPECT_EQ(e.entry_path(), entry);
        EXPECT_TRUE(WorkspaceEntryPath::parse(e.entry_path()).has_value());
    }
    EXPECT_EQ(WorkspaceEntryPath::from_root("/a/").root_path(), "/a");
    std::string moved = "/q/.tavik/project.tavik";
    EXPECT_EQ(WorkspaceEntryPath::parse(std::move(moved))->root_path(), "/q");
}

std::string realpath_of(const fs::path& p) {
    auto out = test::shell_output("realpath -e " + test::shell_quote(p.native()));
    if (!out) return {};
    if (!out->empty() && out->back() == '\n') out->pop_back();
    return *out;
}

TEST(WorkspaceEntryPath, ResolvesRootsOnDisk) {
    testing::TempTree t;
    t.file("p/.tavik/project.tavik");
    t.dir("folder/.tavik/project.tavik");  // a folder, not an entry file
    t.file("target/project.tavik");
    t.link("linked/.tavik/project.tavik", t / "target/project.tavik");
    t.dir("missing/.tavik");
    t.file("nested/.tavik/.tavik/project.tavik");
    t.link("via", t / "p");

    EXPECT_EQ(resolve_workspace_root(t / "p"), t / "p");
    EXPECT_EQ(resolve_workspace_root(t / "p/.tavik"), t / "p");
    EXPECT_EQ(resolve_workspace_root(t / "linked"), t / "linked");
    EXPECT_EQ(resolve_workspace_root(t / "folder"), std::nullopt);
    EXPECT_EQ(resolve_workspace_root(t / "missing"), std::nullopt);
    EXPECT_EQ(resolve_workspace_root(t / "missing/.tavik"), std::nullopt);
    // A `.tavik` folder without an entry is tried as a root itself.
    EXPECT_EQ(resolve_workspace_root(t / "nested/.tavik"), t / "nested/.tavik");
    // The entry shape decides without the disk.
    EXPECT_EQ(resolve_workspace_root("/nowhere/p/.tavik/project.tavik"), fs::path("/nowhere/p"));
    EXPECT_EQ(resolve_workspace_root(t / "via"), t / "via");  // spelled as given

    // Both spellings of one project normalise alike, through links too.
    const std::string real_root = realpath_of(t / "p");
    ASSERT_FALSE(real_root.empty());
    EXPECT_EQ(normalize_project_source_path(t / "p").native(), real_root);
    EXPECT_EQ(normalize_project_source_path(t / "via/.tavik/project.tavik").native(), real_root);
    EXPECT_EQ(normalize_project_source_path(t / "p/.tavik").native(),
              realpath_of(t / "p/.tavik"));
    EXPECT_EQ(normalize_project_source_path("/nowhere/q/.tavik/project.tavik").native(),
              "/nowhere/q");
    EXPECT_EQ(normalize_project_source_path("/nowhere/q").native(), "/nowhere/q");
}

TEST(PathComponents, OrderAndEquality) {
    EXPECT_TRUE(compare_path_components("/m/a/b.mov", "/m/a b.mov") < 0);
    EXPECT_TRUE(compare_path_components("/m//x.mov", "/m/x.mov/") == 0);
    EXPECT_TRUE(compare_path_components("/m/./x.mov", "/m/x.mov") == 0);
    EXPECT_TRUE(compare_path_components("/m/../x.mov", "/x.mov") != 0);
    EXPECT_TRUE(compare_path_components("/m", "/m/x") < 0);
    EXPECT_TRUE(compare_path_components("/z", "a") < 0);    // root first
    EXPECT_TRUE(compare_path_components("./a", "../a") < 0);  // current before parent
    EXPECT_TRUE(compare_path_components("../a", "a") < 0);
    EXPECT_TRUE(compare_path_components("/m/B", "/m/a") < 0);
    EXPECT_TRUE(compare_path_components("/m/z", "/m/\xc3\xa9") < 0);  // bytes, unsigned

    std::string rest;
    EXPECT_TRUE(strip_path_prefix("/p//media/a.mov", "/p/", rest));
    EXPECT_EQ(rest, "media/a.mov");
    EXPECT_TRUE(strip_path_prefix("/p", "/p", rest));
    EXPECT_EQ(rest, "");
    EXPECT_FALSE(strip_path_prefix("/pp/a", "/p", rest));
}

}  // namespace
}  // namespace tavik::types
