// Scene folder names: trimmed, counted in characters, refused with the one
// message that quotes the name as given.

#include "previz_scene/folder_name.hpp"

#include <gtest/gtest.h>

#include "utils/debug_quote.hpp"

namespace tavik::previz_scene {
namespace {

TEST(FolderName, TrimmedOrRefused) {
    EXPECT_EQ(*checked_folder_name("  Kitchen  "), "Kitchen");
    EXPECT_EQ(*checked_folder_name("\u3000Kitchen\u00a0"), "Kitchen");  // Unicode white space
    std::string wide;
    for (int i = 0; i < 120; ++i) wide += "\u00e9";
    EXPECT_EQ(*checked_folder_name(wide), wide);
    EXPECT_EQ(*checked_folder_name("a.b c"), "a.b c");

    const std::string refused[] = {
        ".hidden", "a/b", "a:b", "a\\b", "", "   ", "a\tb", std::string(121, 'x'), wide + "x", "a\u0085b",
        "a\x7f", "bad \xff byte", "Previz/Kitchen",
    };
    for (const std::string& name : refused) {
        auto r = checked_folder_name(name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().to_string(), "Edit rejected: scene name " + utils::debug_quoted(name) +
                                           " must be 1-120 characters without / \\ : or a leading dot");
    }
}

}  // namespace
}  // namespace tavik::previz_scene
