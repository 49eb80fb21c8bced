// The files a graphic can load and what the bake key sees of them, and the
// per-thread bake watch.

#include "mlt_engine/compiler/html_graphics_identity.hpp"

#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "mlt_engine/compiler/html_graphics_watch.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::mlt_engine::compiler::html_graphics {
namespace {

namespace fs = std::filesystem;

using test::write_text;

std::vector<std::string> names(const Resources& r, const fs::path& root) {
    std::vector<std::string> out;
    for (const auto& [path, stamp] : r.files) out.push_back(fs::relative(path, root).string());
    return out;
}

std::string key_of(const fs::path& document) {
    std::string key;
    Resources::append_key(Resources::read(document).value(), key);
    return key;
}

class GraphicFolder : public ::testing::Test {
protected:
    test::ScratchDir scratch{"graphic-identity"};
    fs::path folder = scratch.path() / "g";
    fs::path document = folder / "index.html";
    void SetUp() override {
        write_text(document, "<div data-composition-id='x'></div>");
        write_text(folder / "style.css", "div{}");
        write_text(folder / "img" / "a.png", "png");
        write_text(folder / "other.html", "<p>");
        write_text(folder / "pages.htm" / "inner.css", "p{}");  // a folder named like a page
    }
};

TEST_F(GraphicFolder, RecordsEveryResourceButOtherPagesSortedByPath) {
    auto r = Resources::read(document);
    ASSERT_TRUE(r);
    EXPECT_EQ(names(*r, folder), (std::vector<std::string>{"img/a.png", "index.html", "style.css"}));
    EXPECT_TRUE(Resources::is_current(*r));
}

TEST_F(GraphicFolder, KeyFollowsResourcesNotSiblingPages) {
    const std::string before = key_of(document);
    EXPECT_TRUE(before.starts_with(std::string("\0tavik-resources-v1\0", 20)));
    write_text(folder / "second.html", "<p>");
    EXPECT_EQ(key_of(document), before);
    write_text(folder / "style.css", "div{color:red}");
    EXPECT_NE(key_of(document), before);
}

TEST_F(GraphicFolder, CurrencyNoticesChangedAndRemovedFilesOnly) {
    auto r = Resources::read(document).value();
    write_text(folder / "new.css", "x");
    EXPECT_TRUE(Resources::is_current(r)) << "a file added later is not recorded";
    fs::remove(folder / "img" / "a.png");
    EXPECT_FALSE(Resources::is_current(r));
}

TEST_F(GraphicFolder, LinkCycleIsWalkedOnce) {
    fs::create_directory_symlink(folder, folder / "img" / "up");
    auto r = Resources::read(document);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->files.size(), 3u);
}

TEST(GraphicIdentity, MissingFolderIsEmptyAndCurrent) {
    auto r = Resources::read("/nonexistent-tavik-folder/index.html");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->files.empty());
    EXPECT_TRUE(Resources::is_current(*r));
    auto no_folder = Resources::read("index.html");
    ASSERT_FALSE(no_folder);
    ASSERT_NE(no_folder.error().as<error_kind::Io>(), nullptr);
    EXPECT_EQ(no_folder.error().as<error_kind::Io>()->text, "graphic has no folder");
}

TEST(BakeWatch, ReportsOnlyToTheWatchingThread) {
    EXPECT_FALSE(report("g", 1, 2));
    EXPECT_FALSE(bake_cancelled());
    std::vector<std::string> seen;
    bool cancel = false;
    const BakeWatch watch{[&](std::string_view name, std::uint32_t done, std::uint32_t total) {
                              seen.push_back(std::string(name) + " " + std::to_string(done) + "/" + std::to_string(total));
                          },
                          [&] { return cancel; }};
    watched(watch, [&] {
        EXPECT_FALSE(report("g", 1, 2));
        cancel = true;
        EXPECT_TRUE(report("g", 2, 2));  // progress still comes first
        EXPECT_TRUE(bake_cancelled());
        std::thread([] { EXPECT_FALSE(report("other", 1, 1)); }).join();
        return 0;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"g 1/2", "g 2/2"}));
    EXPECT_FALSE(report("g", 1, 1));
}

TEST(BakeWatch, SlotIsEmptiedWhenTheBuildThrows) {
    const BakeWatch watch{nullptr, [] { return true; }};
    EXPECT_THROW(watched(watch, []() -> int { throw std::runtime_error("build failed"); }), std::runtime_error);
    EXPECT_FALSE(bake_cancelled());
}

}  // namespace
}  // namespace tavik::mlt_engine::compiler::html_graphics
