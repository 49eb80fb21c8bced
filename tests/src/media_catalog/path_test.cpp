// Folding for lookups and the volume-relative path form.

#include <gtest/gtest.h>

#include "media_catalog/path.hpp"

namespace tavik::media_catalog {
namespace {

TEST(MediaCatalogFoldPath, ComposesThenLowersFully) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"Clips/A.MOV", "clips/a.mov"},
        // Decomposed and precomposed spellings fold alike.
        {"Re\xCC\x81sume\xCC\x81.MOV", "r\xC3\xA9sum\xC3\xA9.mov"},
        {"R\xC3\x89SUM\xC3\x89.mov", "r\xC3\xA9sum\xC3\xA9.mov"},
        // Full mappings, not per byte: capital dotted I, final sigma.
        {"\xC4\xB0", "i\xCC\x87"},
        {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82"},
        {"bad\xFF", "bad\xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(fold_path(c.in), c.out) << c.in;
}

TEST(MediaCatalogMediaPath, FromOs) {
    struct Case {
        std::string path, mount;
        std::optional<std::string> relative;
    } cases[] = {
        {"/media/u/Drive/Clips/b.mov", "/media/u/Drive", "Clips/b.mov"},
        {"/media/u/Drive/Clips/b.mov", "/media/u/Drive/", "Clips/b.mov"},
        {"/home/u/a.mov", "/", "home/u/a.mov"},
        {"/media/u//Drive/x.mov", "/media/u/Drive", "x.mov"},
        // Whole components only, and something must remain.
        {"/media/u/Drive2/x.mov", "/media/u/Drive", std::nullopt},
        {"/media/u/Drive", "/media/u/Drive", std::nullopt},
        {"/other/x.mov", "/media/u/Drive", std::nullopt},
        {"/media/u/Drive/../x.mov", "/media/u/Drive", std::nullopt},
        {"/media/u/Drive/./x.mov", "/media/u/Drive", std::nullopt},
        // Each segment composed; bytes that are not UTF-8 replaced.
        {"/m/Re\xCC\x81sume\xCC\x81/e\xCC\x81.mov", "/m", "R\xC3\xA9sum\xC3\xA9/\xC3\xA9.mov"},
        {"/m/a\xFF.mov", "/m", "a\xEF\xBF\xBD.mov"},
    };
    for (const auto& c : cases) {
        auto got = MediaPath::from_os(c.path, "vol", c.mount);
        if (!c.relative) {
            EXPECT_FALSE(got) << c.path << " under " << c.mount << " gave " << got->relative_path;
            continue;
        }
        ASSERT_TRUE(got) << c.path << " under " << c.mount;
        EXPECT_EQ(got->relative_path, *c.relative);
        EXPECT_EQ(got->volume_id, "vol");
    }
}

}  // namespace
}  // namespace tavik::media_catalog
