#include "taviklang/loader/loader.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace taviklang::loader {
namespace {

namespace fs = std::filesystem;

// A private folder per test, holding a project folder and a folder beside it.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tavik-loader-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        base_ = pattern;
        root_ = base_ / "project";
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(base_); }

    void write(const fs::path& relative, const std::string& text, const fs::path& under = {}) {
        const fs::path path = (under.empty() ? root_ : under) / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    std::vector<std::string> asset_names(const ast::TavikFile& file) {
        std::vector<std::string> names;
        for (const auto& asset : file.assets) names.push_back(asset.name);
        return names;
    }
    std::string error_of(const fs::path& path, LoadLimits limits = {}) {
        auto loaded = load_file(path, limits);
        return loaded ? std::string("loaded") : loaded.error().to_string();
    }

    fs::path base_;
    fs::path root_;
};

TEST_F(LoaderTest, DiamondMergesInIncludeOrderAndReadsSharedFileOnce) {
    write("r.tavik", "include \"a.tavik\"\ninclude \"sub/b.tavik\"\nproject { width: 1 }\nasset r { }\n");
    write("a.tavik", "include \"c.tavik\"\nasset a { }\nproject { width: 2 }\n");
    write("sub/b.tavik", "include \"../c.tavik\"\nasset b { }\n");
    write("c.tavik", "// c header\n\nasset c { }\n");
    auto file = load_file(root_ / "r.tavik", {});
    ASSERT_TRUE(file.has_value()) << file.error().to_string();
    EXPECT_EQ(asset_names(*file), (std::vector<std::string>{"r", "a", "c", "b", "c"}));
    EXPECT_EQ(file->project->width, 1u);
    EXPECT_TRUE(file->includes.empty());
    EXPECT_TRUE(file->leading_comments.empty());
}

TEST_F(LoaderTest, CyclesDepthAndFileCount) {
    write("self.tavik", "include \"self.tavik\"\n");
    const std::string self = fs::canonical(root_ / "self.tavik").string();
    EXPECT_EQ(error_of(root_ / "self.tavik"), "Include error: include cycle: " + self + " -> " + self);

    // d0 includes d1 … includes d17.
    for (int i = 0; i <= 17; ++i) {
        write("d" + std::to_string(i) + ".tavik",
              (i < 17 ? "include \"d" + std::to_string(i + 1) + ".tavik\"\n" : std::string()) + "asset x { }\n");
    }
    EXPECT_EQ(error_of(root_ / "d1.tavik"), "loaded");  // 16 levels below the root
    EXPECT_EQ(error_of(root_ / "d0.tavik"), "Include error: include depth exceeded (17 > 16)");

    // A root including 255 or 256 distinct files, one of them twice.
    std::string root_text;
    for (int i = 0; i < 256; ++i) {
        write("many/f" + std::to_string(i) + ".tavik", "asset f { }\n");
        root_text += "include \"many/f" + std::to_string(i) + ".tavik\"\n";
    }
    write("all.tavik", root_text);
    write("most.tavik", root_text.substr(0, root_text.rfind("include")) + "include \"many/f0.tavik\"\n");
    EXPECT_EQ(error_of(root_ / "most.tavik"), "loaded");
    EXPECT_EQ(error_of(root_ / "all.tavik"), "Include error: too many included files (max 256)");
}

TEST_F(LoaderTest, PathsThatFailOrLeaveTheFolder) {
    write("missing.tavik", "include \"nope/x.tavik\"\n");
    EXPECT_TRUE(error_of(root_ / "missing.tavik")
                    .starts_with("Include error: cannot read " + (fs::canonical(root_) / "nope/x.tavik").string() + ": "));
    EXPECT_EQ(error_of("no/such/relative.tavik"), "Include error: cannot resolve: no/such/relative.tavik");
    EXPECT_TRUE(error_of(root_ / "absent.tavik").starts_with("Include error: cannot read "));

    write("secret.tavik", "asset secret { }\n", base_);
    write("abs.tavik", "include \"" + (base_ / "secret.tavik").string() + "\"\n");
    EXPECT_EQ(error_of(root_ / "abs.tavik"),
              "Include error: absolute include path not allowed: " + (base_ / "secret.tavik").string());
    write("up.tavik", "include \"../secret.tavik\"\n");
    EXPECT_EQ(error_of(root_ / "up.tavik"), "Include error: include outside the project folder: ../secret.tavik");
    write("up_missing.tavik", "include \"../../etc/none.tavik\"\n");
    EXPECT_EQ(error_of(root_ / "up_missing.tavik"),
              "Include error: include outside the project folder: ../../etc/none.tavik");
    fs::create_symlink(base_ / "secret.tavik", root_ / "link.tavik");
    write("via_link.tavik", "include \"link.tavik\"\n");
    EXPECT_EQ(error_of(root_ / "via_link.tavik"), "Include error: include outside the project folder: link.tavik");

    write("bad.tavik", "include \"broken.tavik\"\n");
    write("broken.tavik", "asset { }\n");
    EXPECT_TRUE(error_of(root_ / "bad.tavik").starts_with("Parse error: "));
    write("latin1.tavik", "asset \"caf\xe9\" { }\n");
    EXPECT_TRUE(error_of(root_ / "latin1.tavik").starts_with("Include error: cannot read "));
}

TEST_F(LoaderTest, RepeatedIncludesHitTheExpansionBudget) {
    // Each level includes the next one four times: 4^8 expansions from 9
    // distinct files.
    for (int i = 0; i < 9; ++i) {
        std::string text = "asset a { }\n";
        if (i < 8) {
            for (int k = 0; k < 4; ++k) text += "include \"e" + std::to_string(i + 1) + ".tavik\"\n";
        }
        write("e" + std::to_string(i) + ".tavik", text);
    }
    EXPECT_EQ(error_of(root_ / "e0.tavik"), "Include error: too many include expansions (max 4096)");
    EXPECT_EQ(error_of(root_ / "e3.tavik"), "loaded");  // 4 + 16 + 64 + 256 + 1024 = 1364 expansions
}

}  // namespace
}  // namespace taviklang::loader
