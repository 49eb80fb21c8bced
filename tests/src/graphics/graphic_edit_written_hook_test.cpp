#include "graphics/graphic_edit_written_hook.hpp"

#include <unistd.h>
#include <utime.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::graphic_edit {
namespace {

namespace fs = std::filesystem;

TEST(GraphicWrittenHook, CalledForHtmlFilesOnlyAndMayReplaceItself) {
    std::vector<std::string> seen;
    set_written_hook([&](std::string_view path, const std::optional<LiveRewrite>&) { seen.emplace_back(path); });
    for (const char* path : {"/p/a.html", "/p/b.HTML", "/p/c.HtMl", "/p/d.htm", "/p/e.txt", "/p/html", "/p/.html"}) {
        after_graphic_rewrite(path);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"/p/a.html", "/p/b.HTML", "/p/c.HtMl"}));

    // The hook runs without the slot's lock: replacing it from inside works.
    int calls = 0;
    set_written_hook([&](std::string_view, const std::optional<LiveRewrite>&) {
        ++calls;
        set_written_hook(nullptr);
    });
    after_graphic_rewrite("/p/a.html");
    after_graphic_rewrite("/p/a.html");
    EXPECT_EQ(calls, 1);
}

TEST(GraphicWrittenHook, LiveRewriteOnlyForAChangedFile) {
    const fs::path file = fs::temp_directory_path() / ("tavik-live-rewrite-" + std::to_string(::getpid()) + ".html");
    const std::string old_text =
        R"(<div data-composition-id data-width="2" data-height="1" data-duration="1"><p data-el="tavik-el-1">a</p></div>)";
    std::string new_text = old_text;
    new_text.replace(new_text.find(">a<"), 3, ">b<");
    std::ofstream(file) << new_text;
    struct utimbuf times {1'000'000, 1'000'000};
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
    const auto stamp = html_composition::document_stamp(file);
    ASSERT_TRUE(stamp);

    EXPECT_FALSE(live_rewrite(file.string(), *stamp, old_text, new_text));  // the file did not change
    html_composition::DocumentStamp before = *stamp;
    before.len += 1;
    const auto live = live_rewrite(file.string(), before, old_text, new_text);
    ASSERT_TRUE(live);
    EXPECT_EQ(live->after, *stamp);
    EXPECT_EQ(live->before, before);
    ASSERT_EQ(live->edit.elements.size(), 1u);
    EXPECT_EQ(live->edit.elements[0].text, "b");
    // A change a page cannot take in place.
    EXPECT_FALSE(live_rewrite(file.string(), before, old_text, "<p>other</p>"));
    EXPECT_FALSE(live_rewrite((file.string() + ".gone"), before, old_text, new_text));
    fs::remove(file);
}

}  // namespace
}  // namespace tavik::graphic_edit
