// The bin plan of a folder import: the folder's bin named past its
// siblings' names, bins only for directories holding a listed file, nested
// like the directories, and every file mapped to its directory's bin.

#include "media/import_folder_plan.hpp"

#include <gtest/gtest.h>

namespace tavik::commands::media::import_folder_plan {
namespace {

namespace fs = std::filesystem;

const utils::Uuid kParent = *utils::Uuid::parse("00000000-0000-4000-8000-000000000001");

TEST(FolderBinPlan, TheFoldersBinIsNamedPastItsSiblings) {
    struct Case {
        fs::path root;
        std::vector<std::string> siblings;
        std::string name;
    };
    const std::vector<Case> cases = {
        {"/m/Footage", {}, "Footage"},
        {"/m/Footage", {"Footage", "Footage 2"}, "Footage 3"},
        {"/m/Footage", {"footage"}, "Footage"},  // case-sensitive
        {"/m/Footage/", {}, "Footage"},
        {"/m/ Footage ", {}, " Footage "},  // untrimmed
        {"/", {}, "/"},
        {"/m/   ", {}, "/m/   "},
    };
    for (const auto& c : cases) {
        const auto plan = plan_bins(c.root, kParent, {}, c.siblings);
        ASSERT_EQ(plan.folders.size(), 1u) << c.root;
        EXPECT_EQ(plan.folders[0].name, c.name) << c.root;
        EXPECT_EQ(plan.folders[0].parent_id, kParent);
        EXPECT_TRUE(plan.file_bins.empty());
    }
}

TEST(FolderBinPlan, DirectoriesWithListedFilesBecomeNestedBins) {
    const fs::path root = "/m/Shoot";
    const std::vector<fs::path> files = {root / "a.mov",         root / "b.mov", root / "x/y/z/deep.mov",
                                         root / "x/y/other.mov", root / "w/c.mov", "/elsewhere/stray.mov"};
    // "Shoot" exists at the level already: only the folder's own bin is renamed.
    const auto plan = plan_bins(root, std::nullopt, files, {"Shoot"});
    ASSERT_EQ(plan.folders.size(), 5u);
    const auto& [top, x, y, z, w] = std::tie(plan.folders[0], plan.folders[1], plan.folders[2], plan.folders[3],
                                             plan.folders[4]);
    EXPECT_EQ(top.name, "Shoot 2");
    EXPECT_EQ(top.parent_id, std::nullopt);
    EXPECT_EQ(x.name, "x");
    EXPECT_EQ(x.parent_id, top.id);
    EXPECT_EQ(y.name, "y");
    EXPECT_EQ(y.parent_id, x.id);
    EXPECT_EQ(z.name, "z");
    EXPECT_EQ(z.parent_id, y.id);
    EXPECT_EQ(w.name, "w");
    EXPECT_EQ(w.parent_id, top.id);

    const std::map<std::string, utils::Uuid> expected = {
        {(root / "a.mov").string(), top.id},        {(root / "b.mov").string(), top.id},
        {(root / "x/y/z/deep.mov").string(), z.id}, {(root / "x/y/other.mov").string(), y.id},
        {(root / "w/c.mov").string(), w.id},        {"/elsewhere/stray.mov", top.id},
    };
    EXPECT_EQ(plan.file_bins, expected);
    for (std::size_t i = 0; i < plan.folders.size(); ++i) {
        for (std::size_t j = i + 1; j < plan.folders.size(); ++j) EXPECT_NE(plan.folders[i].id, plan.folders[j].id);
    }
}

}  // namespace
}  // namespace tavik::commands::media::import_folder_plan
