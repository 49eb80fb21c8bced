#include "ai_studio/ai_studio_creative_pins.hpp"

#include <gtest/gtest.h>

#include "ai_studio/ai_studio_source_convert.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::ai_studio_creative_pins {
namespace {

namespace fs = std::filesystem;
using ai_studio_source_convert::same_root;

TEST(ProjectRootChecks, TheSameFolderByAnyPathIsTheActiveRootAndAnotherIsRefused) {
    test::ScratchDir scratch{"creative-pins"};
    const fs::path active = scratch.path() / "p1";
    const fs::path other = scratch.path() / "p2";
    fs::create_directories(active);
    fs::create_directories(other);
    fs::create_directory_symlink(active, scratch.path() / "alias");
    const fs::path resolved = fs::canonical(active);

    for (const fs::path& expected : {active, scratch.path() / "alias", active / ".", other / ".." / "p1"}) {
        auto root = canonical_active_root(active, expected);
        ASSERT_TRUE(root) << expected << ": " << root.error().to_string();
        EXPECT_EQ(*root, resolved);
        EXPECT_TRUE(same_root(active, expected)) << expected;
    }
    EXPECT_EQ(canonical_active_root(scratch.path() / "alias", active), resolved);

    EXPECT_EQ(canonical_active_root(active, other).error(),
              TavikError::edit_rejected("project changed while pinning a Creative Asset reference"));
    EXPECT_FALSE(same_root(active, other));

    auto gone = canonical_active_root(active, scratch.path() / "gone");
    ASSERT_FALSE(gone);
    EXPECT_NE(gone.error().as<error_kind::Io>(), nullptr);
    EXPECT_EQ(gone.error(), TavikError::io("No such file or directory (os error 2)"));
    EXPECT_FALSE(same_root(active, scratch.path() / "gone"));
    EXPECT_FALSE(same_root(scratch.path() / "gone", scratch.path() / "gone"));
}

TEST(ProjectRootChecks, ThePinMapLiesInTheStudioFolderAndNothingIsCreated) {
    EXPECT_EQ(pins_file_for_root("/nowhere/p"), fs::path("/nowhere/p/.tavik/ai-studio/creative-asset-pins.json"));
    EXPECT_FALSE(fs::exists("/nowhere"));
}

}  // namespace
}  // namespace tavik::commands::ai_studio_creative_pins
