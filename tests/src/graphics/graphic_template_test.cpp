#include "graphics/graphic_template.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils/hash.hpp"

#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"

namespace tavik::graphic_template {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> values(const std::vector<Reference>& refs) {
    std::vector<std::string> out;
    for (const auto& ref : refs) out.push_back(ref.value);
    return out;
}

TEST(GraphicTemplateScan, AttributeReferences) {
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"<img SRC = 'a.png'>", {"a.png"}},
        {"<img data-src=\"x.png\" srcset=\"y.png 2x\">", {}},
        {"<use xlink:href=\"#icon\"/>", {"#icon"}},
        {"<a href=a.png>", {"a.png"}},
        {"<img src=>", {""}},
        {"<img src=\"open.png>", {}},
        {"src=\"at-start.png\"", {}},
        // Every src first, then every href, then every poster.
        {"<video poster=p.jpg><a href=h.html><img src=s.png>", {"s.png", "h.html", "p.jpg"}},
        // The scan is plain text: a src= in script or a text run is found too.
        {"<script>html = '<img src=\"s.js\">';</script><p>write src=t.js here</p>", {"s.js", "t.js"}},
        // White space around "=" includes non-breaking and ideographic spaces.
        {"<img src\xC2\xA0=\xE3\x80\x80\"u.png\">", {"u.png"}},
    };
    for (const Case& c : cases) EXPECT_EQ(values(attribute_refs(c.text)), c.expected) << c.text;

    const std::string text = "<img SRC = 'a.png'>";
    const auto refs = attribute_refs(text);
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(text.substr(refs[0].start, refs[0].end - refs[0].start), "a.png");
}

TEST(GraphicTemplateScan, CssReferences) {
    struct Case {
        std::string text;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"background: url( 'a b.png' )", {"a b.png"}},
        {"background: URL(  x.png  )", {"x.png"}},
        {"background: url(x.png", {}},
        {"@import url(a.css);", {"a.css"}},
        {"@import 'a.css' screen;", {"a.css"}},
        {"@import \" spaced.css \";", {" spaced.css "}},
        {"@import a.css;", {}},
        {"@import 'i.css'; src: url(f.woff2)", {"f.woff2", "i.css"}},
    };
    for (const Case& c : cases) EXPECT_EQ(values(css_refs(c.text)), c.expected) << c.text;

    const std::string text = "url(  x.png  )";
    const auto refs = css_refs(text);
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(text.substr(refs[0].start, refs[0].end - refs[0].start), "x.png  ");
}

TEST(GraphicTemplateScan, OutsideReferences) {
    const std::string text =
        "<link href=\"//fonts.googleapis.com/css2?family=A&amp;display=swap\">"
        "<script src=\"HTTPS://cdn.example/x.js\"></script>"
        "<img src=\" http://h/a.png \">"
        "<div style=\"background:url(https://h/b.png)\"></div>"
        "<a href=\"local.html\">";
    const auto refs = outside_refs(text);
    EXPECT_EQ(values(refs), (std::vector<std::string>{"https://fonts.googleapis.com/css2?family=A&display=swap",
                                                      "http://h/a.png", "https://h/b.png"}));
    for (std::size_t i = 1; i < refs.size(); ++i) EXPECT_LT(refs[i - 1].start, refs[i].start);
}

TEST(GraphicTemplateScan, BesideTheGraphic) {
    const fs::path folder = "/p/graphic";
    const std::string text =
        "<img src=\"file:///p/graphic/img/a%20b.png\"><img src=\"FILE:///p/graphic/c.png\">"
        "<img src=\"file:///p/other/d.png\"><img src=\"file:///p/graphic\"><img src=\"e.png\">";
    const auto replacements = beside(text, folder);
    ASSERT_EQ(replacements.size(), 2u);
    EXPECT_EQ(replacements[0].target, "img/a%20b.png");
    EXPECT_EQ(replacements[1].target, "c.png");
    EXPECT_EQ(rewrite(text, replacements, ""),
              "<img src=\"img/a%20b.png\"><img src=\"c.png\">"
              "<img src=\"file:///p/other/d.png\"><img src=\"file:///p/graphic\"><img src=\"e.png\">");
}

TEST(GraphicTemplateRewrite, RelativeNormalizedAndOverlaps) {
    EXPECT_EQ(relative("", "vendor/a/b.js"), "vendor/a/b.js");
    EXPECT_EQ(relative("vendor/a", "vendor/b/c.woff2"), "../b/c.woff2");
    EXPECT_EQ(relative("vendor//a/", "vendor/a/x.css"), "x.css");
    EXPECT_EQ(relative("vendor/h/css", "vendor/fonts/f.woff2"), "../../fonts/f.woff2");

    EXPECT_EQ(normalized("/a/./b/../c").native(), "/a/c");
    EXPECT_EQ(normalized("/..").native(), "/");
    EXPECT_EQ(normalized("a/../../b").native(), "b");
    EXPECT_EQ(normalized("/g/./x/../assets/").native(), "/g/assets");

    EXPECT_EQ(rewrite("abc", {}, ""), "abc");
    // Out of order, relative to a folder.
    EXPECT_EQ(rewrite("<1><2>", {{4, 5, "vendor/b"}, {1, 2, "vendor/a"}}, "vendor"), "<a><b>");
    // An attribute value that holds a url(...) of its own: the outer value
    // wins and the inner one is dropped; nothing is copied twice.
    const std::string text = "<i style=\"url(https://h/x.png)\">";
    const std::size_t outer = text.find("url(");
    const std::size_t inner = text.find("https://");
    const std::vector<Replacement> overlapping = {
        {inner, inner + 15, "vendor/h/x.png"},
        {outer, text.find(')') + 1, "vendor/h/css"},
        {outer, outer + 3, "vendor/short"},
    };
    EXPECT_EQ(rewrite(text, overlapping, ""), "<i style=\"vendor/h/css\">");
}

TEST(GraphicTemplateNames, LocalPath) {
    struct Case {
        std::string url;
        std::optional<std::string> expected;
    };
    const std::string query_digits = utils::blake3_hex("family=Inter:wght@400&display=swap").substr(0, 10);
    const std::vector<Case> cases = {
        {"https://h/a/b c.js", "vendor/h/a/b_c.js"},
        {"https://h/a/b%20c.js", "vendor/h/a/b_c.js"},
        {"http://h", "vendor/h/index"},
        {"https://h/", "vendor/h/index"},
        {"https://h//a///b.js#frag", "vendor/h/a/b.js"},
        {"https://h/%C3%A9t%C3%A9/\xE2\x9C\x93.js", "vendor/h/_t_/_.js"},
        {"https://h/bad%FFbyte.js", "vendor/h/bad_byte.js"},
        {"https://h/a/../b.js", std::nullopt},
        {"https://h/a/%2e%2E/b.js", std::nullopt},
        {"https://h/./b.js", std::nullopt},
        {"ftp://h/a.js", std::nullopt},
        {"https://fonts.googleapis.com/css2?family=Inter:wght@400&display=swap",
         "vendor/fonts.googleapis.com/css2-" + query_digits + ".css"},
        {"https://h/lib.min.js?family=Inter:wght@400&display=swap#x", "vendor/h/lib.min-" + query_digits + ".js"},
        {"https://h/noext?family=Inter:wght@400&display=swap", "vendor/h/noext-" + query_digits},
    };
    for (const Case& c : cases) EXPECT_EQ(local_path(c.url), c.expected) << c.url;
    EXPECT_NE(local_path("https://h/x.js?v=1"), local_path("https://h/x.js?v=2"));
}

TEST(GraphicTemplateNames, AllowList) {
    const auto sources = allowed_sources();
    ASSERT_EQ(sources.size(), 5u);
    EXPECT_EQ(licensed("https://cdn.jsdelivr.net/npm/gsap@3.12.5/dist/gsap.min.js"), &sources[0]);
    EXPECT_EQ(licensed("https://cdn.jsdelivr.net/gh/orioncactus/pretendard@v1.3.9/dist/x.css"), &sources[1]);
    EXPECT_EQ(licensed("https://cdn.jsdelivr.net/gh/orioncactus/pretendard/dist/x.css"), &sources[1]);
    // A neighbouring repository whose name only begins the same way.
    EXPECT_EQ(licensed("https://cdn.jsdelivr.net/gh/orioncactus/pretendard-evil/x.js"), nullptr);
    EXPECT_EQ(licensed("https://cdn.jsdelivr.net/gh/orioncactus/pretendard"), nullptr);
    EXPECT_EQ(licensed("https://cdnjs.cloudflare.com/ajax/libs/bodymovin/5.12.2/lottie.min.js"), &sources[2]);
    EXPECT_EQ(licensed("https://fonts.gstatic.com/s/inter/v1/a.woff2"), &sources[4]);
    EXPECT_EQ(licensed("http://cdn.jsdelivr.net/npm/gsap@3/x.js"), nullptr);
    EXPECT_EQ(licensed("https://cdn.jsdelivr.net/npm/gsapx@3/x.js"), nullptr);
    EXPECT_EQ(licensed("HTTPS://fonts.gstatic.com/x"), nullptr);
    for (const AllowedSource& source : sources) EXPECT_TRUE(source.prefix.starts_with("https://"));
}

TEST(GraphicTemplateErrors, Messages) {
    EXPECT_EQ(VendorError(VendorError::Unlicensed{{"http://a/x.js", "https://b/y.js"}}).message(),
              "a graphic may load only from sources whose license was checked (https://cdn.jsdelivr.net/npm/gsap@, "
              "https://cdn.jsdelivr.net/gh/orioncactus/pretendard, https://cdnjs.cloudflare.com/ajax/libs/bodymovin/, "
              "https://fonts.googleapis.com/, https://fonts.gstatic.com/); not: http://a/x.js, https://b/y.js");
    EXPECT_EQ(VendorError(VendorError::Copy{"https://h/x", "boom"}).message(),
              "couldn't copy https://h/x into the project: boom");
    EXPECT_EQ(VendorError(VendorError::Write{"disk"}).message(), "couldn't write the copy into the project: disk");
    EXPECT_EQ(VendorError(VendorError::TooLarge{}).message(),
              "the graphic loads more than the project keeps for one document");
    EXPECT_EQ(os_error_text(std::error_code(ENOENT, std::system_category())),
              "No such file or directory (os error 2)");
}

TEST(GraphicTemplateWrite, AtomicallyIntoNewFoldersWithoutLeftovers) {
    test::ScratchDir scratch("graphic-template-write");
    const fs::path target = scratch.path() / "vendor" / "h" / "gsap.min.js";
    ASSERT_TRUE(write_atomically(target, "one").has_value());
    ASSERT_TRUE(write_atomically(target, "two").has_value());
    EXPECT_EQ(test::read_text(target), "two");
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(target.parent_path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"gsap.min.js"});

    // A failed write leaves the old content and no temporary: the folder is
    // read-only (root ignores modes, so a file stands in for the folder).
    const fs::path blocked = scratch.path() / "file-not-folder";
    std::ofstream(blocked) << "x";
    auto failed = write_atomically(blocked / "a.js", "bytes");
    ASSERT_FALSE(failed.has_value());
    ASSERT_NE(failed.error().as<VendorError::Write>(), nullptr);
    EXPECT_NE(failed.error().message().find("(os error "), std::string::npos);
    EXPECT_EQ(test::read_text(blocked), "x");
}

TEST(GraphicTemplateWrite, StagesUnderThePartName) {
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string staged = staging_path("/g/vendor/gsap.min.js").native();
    ASSERT_TRUE(staged.starts_with("/g/vendor/gsap.min.part-")) << staged;
    EXPECT_TRUE(std::regex_match(staged.substr(24), uuid)) << staged;
    EXPECT_TRUE(staging_path("/g/LICENSE").native().starts_with("/g/LICENSE.part-"));
    EXPECT_NE(staging_path("/g/a.js"), staging_path("/g/a.js"));

    // A rename that fails (a folder stands at the destination) leaves no
    // temporary behind.
    test::ScratchDir scratch("graphic-template-stage");
    const fs::path target = scratch.path() / "gsap.min.js";
    fs::create_directories(target / "inner");
    ASSERT_FALSE(write_atomically(target, "bytes").has_value());
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(scratch.path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"gsap.min.js"});
}

}  // namespace
}  // namespace tavik::graphic_template
