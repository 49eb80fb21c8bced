// What importing learns from an HTML composition's file: its declared
// facts, or the reasons it is refused.

#include "html_composition/probe.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::html_composition {
namespace {

namespace fs = std::filesystem;

class HtmlProbe : public ::testing::Test {
protected:
    fs::path file(const std::string& name, std::string_view text) {
        const fs::path path = dir_.path() / name;
        test::write_text(path, text);
        return path;
    }
    test::ScratchDir dir_{"html-probe"};
};

constexpr std::string_view kTitle =
    R"(<html><body><div id="root" data-composition-id="t" data-width="1920" data-height="1080" data-duration="4.5" data-fps="24"></div></body></html>)";

TEST_F(HtmlProbe, ReadsTheDeclaredFactsOfHtmlFilesOnly) {
    for (const char* name : {"title.html", "TITLE.HTM", "Title.Html"}) {
        auto probe = probe_for_import(file(name, kTitle));
        ASSERT_TRUE(probe) << name;
        ASSERT_TRUE(*probe) << name;
        EXPECT_EQ((*probe)->width, 1920u);
        EXPECT_EQ((*probe)->height, 1080u);
        EXPECT_EQ((*probe)->duration_secs, 4.5);
        EXPECT_EQ((*probe)->fps, 24.0);
    }
    // Other extensions are not asked about, even with a composition inside.
    auto other = probe_for_import(file("title.txt", kTitle));
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);
    auto missing_other = probe_for_import(dir_.path() / "gone.md");
    ASSERT_TRUE(missing_other);
    EXPECT_FALSE(*missing_other);
}

TEST_F(HtmlProbe, RefusesWhatItCannotReadOrIsNoComposition) {
    const fs::path gone = dir_.path() / "gone.html";
    auto missing = probe_for_import(gone);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(),
              "IO error: Cannot read HTML composition " + gone.string() + ": No such file or directory (os error 2)");

    std::string big(std::string(kTitle) + std::string(kMaxProbeBytes, ' '));
    auto too_big = probe_for_import(file("big.html", big));
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().code(), "Io");
    EXPECT_NE(too_big.error().to_string().find("larger than 4194304 bytes"), std::string::npos);
    // Exactly at the limit is still read.
    std::string at_limit(kTitle);
    at_limit.resize(kMaxProbeBytes, ' ');
    EXPECT_TRUE(probe_for_import(file("limit.html", at_limit)));

    auto latin1 = probe_for_import(file("latin1.html", std::string(kTitle) + "\xE9t\xE9"));
    ASSERT_FALSE(latin1);
    EXPECT_NE(latin1.error().to_string().find("not contain valid UTF-8"), std::string::npos);

    for (std::string_view text : {std::string_view("<p>a page</p>"),
                                  std::string_view(R"(<div data-composition-id="t" data-width="0" data-height="9" data-duration="1"></div>)")}) {
        auto page = probe_for_import(file("page.html", text));
        ASSERT_FALSE(page);
        EXPECT_EQ(page.error().code(), "EditRejected");
        EXPECT_TRUE(page.error().to_string().starts_with("Edit rejected: html_composition_invalid_contract"));
    }
}

}  // namespace
}  // namespace tavik::html_composition
