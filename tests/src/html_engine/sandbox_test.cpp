#include "html_engine/sandbox.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "html_composition/engine.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::html_engine_sandbox {
namespace {

namespace fs = std::filesystem;

TEST(PageSandboxFilter, DecidesOnTheUrlText) {
    struct Case {
        std::string url;
        bool allowed;
    };
    const fs::path root = "/Users/u/g";
    const std::string page = "file:///tmp/x.html";
    const std::vector<Case> cases = {
        {"about:blank", true},
        {"about:srcdoc", false},
        {"ABOUT:blank", false},
        {"  data:text/plain,hi \n", true},
        {"BLOB:file:///abc", true},
        {"http://example.com/a.png", false},
        {"https://example.com/a.png", false},
        {"HTTPS://example.com/a.png", false},
        {"file:///Users/u/g/img/a.png", true},
        {"file:///Users/u/g", true},
        {"file:///Users/u/g2/a.png", false},
        {"file:///Users/u/G/a.png", false},
        {"file:///Users/u/g/../h/a.png", false},
        {"file:///Users/u/g/%2E%2E/h/a.png", false},
        {"file:///Users/u/g/%2e%2e/h/a.png", false},
        {"file:///Users/u/g/..%2Fh/a.png", false},
        {"file:///Users/u/g/..%2fh/a.png", false},
        {"file:///Users/u/g/img/%2E%2E/a.png", true},
        {"file:///Users/u/g/a%zz.png", false},
        {"file:///Users/u/g/a%FF.png", false},
        {"file:///Users/u/g/a.png?../../etc#x", true},
        {"file:///../etc/passwd", false},
        {"file:///etc/passwd", false},
        {"file://Users/u/g/a.png", true},
        {"file:///tmp/x.html", true},
        {"file:///tmp/x.html?t=1#top", true},
        {"file:///tmp/y.html", false},
        {"javascript:alert(1)", false},
        {"ftp://x/y", false},
        {":data", false},
        {"img/a.png", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(allows(c.url, root, page), c.allowed) << c.url;
}

TEST(PageSandboxFilter, FileSystemRootAdmitsOnlyThePage) {
    EXPECT_FALSE(allows("file:///etc/passwd", "/", "file:///tmp/x.html"));
    EXPECT_TRUE(allows("file:///tmp/x.html", "/", "file:///tmp/x.html"));
}

TEST(PageSandboxUrls, FilePath) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"file:///a/./b/../c?x#y", "a/c"},
        {"file:///../etc", std::nullopt},
        {"file:///a/%FF", std::nullopt},
        {"file:///a/%2", std::nullopt},
        {"file:///a%2Fb%5Cc", "a/b/c"},
        {"file:///a//b/", "a/b"},
        {"file:///My%20Graphics/%C3%A9.png", "My Graphics/\xC3\xA9.png"},
        {"file://host/a", "host/a"},
        {"file:", ""},
    };
    for (const auto& [url, path] : cases) EXPECT_EQ(file_path(url), path) << url;
}

TEST(PageSandboxUrls, FileUrl) {
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {"/Users/u/My Graphics/a#1.html", "file:///Users/u/My%20Graphics/a%231.html"},
        {"", "file:///"},
        {"/a/100%.html", "file:///a/100%25.html"},
        {"/a/\xC3\xA9.html", "file:///a/%C3%A9.html"},
        {"/a/q?b\"c<d>e`f{g}h", "file:///a/q%3Fb%22c%3Cd%3Ee%60f%7Bg%7Dh"},
        {"/a/@&=+;,[]|~!:", "file:///a/@&=+;,[]|~!:"},
        {"//?/x/y", "file:///x/y"},
        {"\\a\\b", "file:///a/b"},
    };
    for (const auto& [path, url] : cases) EXPECT_EQ(file_url(path), url) << path;
    // What the one writes, the other reads back.
    EXPECT_EQ(file_path(file_url("/a b/%41/\xC3\xA9")), "a b/%41/\xC3\xA9");
}

TEST(PageSandboxDocument, InsertsTheHeadAtTheRightPlace) {
    const std::string head = std::string("<base href=\"file:///g/\">") + std::string(clip_style()) +
                             std::string(prelude_script());
    struct Case {
        std::string html;
        std::size_t point;
    };
    const std::vector<Case> cases = {
        {"<!DOCTYPE html><HTML><Head lang=\"en\"><title>t</title></head></HTML>", 37},
        {"<html><body><header>x</header></body></html>", 6},
        {"<html\n lang=en><head></head>", 21},
        {"<div>fragment</div>", 0},
        {"<!doctype html>", 15},
        {"<!doctype", 0},
        {"<!doctype html", 0},
        {"<head", 0},
        {"<headx>", 0},
    };
    for (const Case& c : cases) {
        const std::string out = sandboxed_document(c.html, "file:///g/");
        EXPECT_EQ(out, c.html.substr(0, c.point) + head + c.html.substr(c.point)) << c.html;
    }
}

TEST(PageSandboxDocument, QuotesInTheBaseAreEscaped) {
    const std::string out = sandboxed_document("", "file:///a\"b/");
    EXPECT_TRUE(out.starts_with("<base href=\"file:///a%22b/\"><style>")) << out;
    EXPECT_NE(out.find("<script data-tavik-engine-prelude>(function () {"), std::string::npos);
    EXPECT_TRUE(out.ends_with("})();</script>"));
}

std::string b3sum(const std::string& bytes) {
    const fs::path input = fs::temp_directory_path() / ("tavik-b3-" + std::to_string(::getpid()));
    std::ofstream(input, std::ios::binary) << bytes;
    std::string out;
    if (FILE* pipe = ::popen(("b3sum --no-names '" + input.string() + "'").c_str(), "r")) {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    fs::remove(input);
    return out.substr(0, 64);
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

class PreparedPages : public ::testing::Test {
protected:
    test::ScratchDir scratch{"sandbox"};
    fs::path folder() const { return scratch.path() / "g"; }
    fs::path graphic() const { return folder() / "a.html"; }
    void SetUp() override {
        fs::create_directories(folder() / "img");
        write(graphic(), "<html><head></head><body>one</body></html>");
        write(folder() / "img" / "p.png", "png");
        write(scratch.path() / "secret.txt", "secret");
    }
    std::vector<fs::path> pages() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(*graphic_pages_dir())) out.push_back(entry.path());
        return out;
    }
};

TEST_F(PreparedPages, NamesAreTheDigestOfPathAndText) {
    for (const auto& entry : fs::directory_iterator(*graphic_pages_dir())) fs::remove(entry.path());
    auto page = open_page(graphic());
    ASSERT_TRUE(page.has_value()) << page.error().to_string();
    const fs::path real = fs::canonical(graphic());
    const std::string text = sandboxed_document(read(graphic()), file_url(real.parent_path()) + "/");
    const std::string digest = b3sum(real.string() + text);
    ASSERT_EQ(digest.size(), 64u);
    const fs::path file = *graphic_pages_dir() / (digest.substr(0, 24) + ".html");
    EXPECT_EQ(page->url, file_url(file));
    EXPECT_EQ(read(file), text);
    EXPECT_EQ(page_file_name(real, text), digest.substr(0, 24) + ".html");
    EXPECT_EQ(page->allowed_folder, real.parent_path());
}

TEST_F(PreparedPages, WrittenOnceAndAgainAfterAnEdit) {
    for (const auto& entry : fs::directory_iterator(*graphic_pages_dir())) fs::remove(entry.path());
    auto first = open_page(graphic());
    ASSERT_TRUE(first.has_value());
    const fs::path file = *file_path(first->url);
    const fs::path on_disk = "/" / file;
    struct stat before{};
    ASSERT_EQ(::stat(on_disk.c_str(), &before), 0);
    auto again = open_page(graphic());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->url, first->url);
    struct stat after{};
    ASSERT_EQ(::stat(on_disk.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "an unchanged page is reused, not rewritten";

    write(graphic(), "<html><head></head><body>two</body></html>");
    auto edited = open_page(graphic());
    ASSERT_TRUE(edited.has_value());
    EXPECT_NE(edited->url, first->url);
    // Only finished pages are left: nothing half-written beside them.
    const auto files = pages();
    EXPECT_EQ(files.size(), 2u);
    for (const auto& f : files) EXPECT_EQ(f.extension(), ".html") << f;
}

TEST_F(PreparedPages, CacheFoldersArePrivate) {
    for (auto folder : {graphic_pages_dir(), caption_page_dir()}) {
        ASSERT_TRUE(folder.has_value());
        struct stat st{};
        ASSERT_EQ(::lstat(folder->c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u) << *folder;
        EXPECT_FALSE(folder->string().starts_with(fs::temp_directory_path().string() + "/tavik_"));
    }
    EXPECT_EQ(graphic_pages_dir()->filename(), "graphic_pages");
    EXPECT_EQ(caption_page_dir()->filename(), "caption_page");
}

TEST_F(PreparedPages, FilterFollowsLinksOnlyInsideTheFolder) {
    fs::create_symlink(scratch.path() / "secret.txt", folder() / "out.txt");
    fs::create_symlink(scratch.path(), folder() / "up");
    fs::create_symlink(folder() / "img" / "p.png", folder() / "in.png");
    fs::create_symlink("img", folder() / "pictures");
    auto page = open_page(graphic());
    ASSERT_TRUE(page.has_value());
    const auto& filter = *page->filter;
    const std::string base = file_url(fs::canonical(folder())) + "/";
    struct Case {
        std::string url;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {base + "img/p.png", true},
        {base + "in.png", true},
        {base + "pictures/p.png", true},
        {base + "missing.png", true},
        {base + "out.txt", false},
        {base + "up/secret.txt", false},
        {base + "up/g/img/p.png", true},
        {file_url(fs::canonical(scratch.path() / "secret.txt")), false},
        {page->url, true},
        {page->url + "?v=2", true},
        {"data:image/png;base64,AAAA", true},
        {"https://example.com/", false},
        // A host part names another file than the text rule reads.
        {"file://" + base.substr(8) + "img/p.png", false},
        {"file:\\\\" + base.substr(8) + "img/p.png", false},
        {"file://localhost/" + base.substr(8) + "img/p.png", false},
    };
    for (const Case& c : cases) EXPECT_EQ(filter(c.url), c.allowed) << c.url;
}

TEST_F(PreparedPages, OpenDocumentReadsBelowItsRoot) {
    auto opened = open_document(graphic(), scratch.path());
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->url, file_url(fs::canonical(graphic())));
    EXPECT_TRUE((*opened->filter)(file_url(fs::canonical(scratch.path() / "secret.txt"))));
    EXPECT_FALSE((*opened->filter)("file:///etc/passwd"));
    EXPECT_FALSE(open_document(scratch.path() / "missing.html", scratch.path()).has_value());
    EXPECT_FALSE(open_document(graphic(), scratch.path() / "missing").has_value());
}

TEST_F(PreparedPages, MissingGraphicIsAnError) {
    auto page = open_page(folder() / "missing.html");
    ASSERT_FALSE(page.has_value());
}

TEST(HtmlEngineSandbox, RelativeInside) {
    struct Case {
        const char* reference;
        const char* folder;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"file:///p/g/a.png", "/p/g", "a.png"},
        {"FILE:///p/g/sub/a.png?x#y", "/p/g/", "sub/a.png"},
        {"file:///p/g/./x/../a%20b.png", "/p/g", "a%20b.png"},
        {"file:///p/g/%E2%9C%93'q\".png", "/p/g", "%E2%9C%93'q%22.png"},
        {"file:///p/g/a%2Fb", "/p/g", "a/b"},
        {"file:///p/g\\sub\\a", "/p/g", "sub/a"},
        {"file:///p/gx/a.png", "/p/g", std::nullopt},
        {"file:///p/g", "/p/g", std::nullopt},
        {"file:///p/g/../h/a", "/p/g", std::nullopt},
        {"file:///../p/g/a", "/p/g", std::nullopt},
        {"file:///p/g/%FF", "/p/g", std::nullopt},
        {"file:///p/g/%zz", "/p/g", std::nullopt},
        {"http://x/p/g/a", "/p/g", std::nullopt},
        {"/p/g/a", "/p/g", std::nullopt},
        {"file:p/g/a#b", "//?/p/g", "a"},
    };
    for (const auto& c : cases) EXPECT_EQ(relative_inside(c.reference, c.folder), c.expected) << c.reference;
}

}  // namespace
}  // namespace tavik::html_engine_sandbox
