// What importing learns from an HTML composition's file: its declared
// facts, or the reasons it is refused.

#include "html_composition/probe.hpp"
#include "html_composition/composition_info.hpp"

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
    EXPECT_EQ(too_big.error().to_string(), "Edit rejected: html_composition_too_large: maximum 4 MiB (" +
                                               (dir_.path() / "big.html").string() + ")");
    // One byte over the limit is already too large.
    std::string over(kTitle);
    over.resize(kMaxProbeBytes + 1, ' ');
    EXPECT_EQ(probe_for_import(file("over.html", over)).error().code(), "EditRejected");
    EXPECT_FALSE(probe(dir_.path() / "over.html").has_value());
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
        EXPECT_EQ(page.error().to_string(),
                  "Edit rejected: html_composition_invalid_contract: required data-composition-id, data-width, "
                  "data-height, data-duration with positive dimensions and duration (" +
                      (dir_.path() / "page.html").string() + ")");
        EXPECT_FALSE(probe(dir_.path() / "page.html").has_value());
    }
    EXPECT_EQ(probe(file("ok.html", kTitle)), (CompositionInfo{4.5, 24, 1920, 1080}));
    EXPECT_FALSE(probe(file("ok.svg", kTitle)).has_value());
}

TEST_F(HtmlProbe, RestoresTheInfoOfCompositionItems) {
    types::MediaItem item;
    item.file_path = file("card.html", kTitle).string();
    item.media_info.codec_video = "h264";
    item.media_info.codec_audio = "aac";
    item.media_info.has_audio = true;
    item.media_info.channels = 2;
    item.media_info.sample_rate = 48000;
    item.media_info.pixel_aspect_ratio = 2;
    item.file_name = "Card";
    ASSERT_TRUE(restore_composition_info(item));
    EXPECT_EQ(item.media_info.codec_video, "html-composition");
    EXPECT_EQ(item.media_info.codec_audio, "");
    EXPECT_EQ(item.media_info.duration, 4.5);
    EXPECT_EQ(item.media_info.width, 1920u);
    EXPECT_EQ(item.media_info.height, 1080u);
    EXPECT_EQ(item.media_info.fps, 24.0);
    EXPECT_EQ(item.media_info.pixel_aspect_ratio, 1.0);
    EXPECT_FALSE(item.media_info.has_audio);
    EXPECT_EQ(item.media_info.channels, 0u);
    EXPECT_EQ(item.media_info.sample_rate, 0u);
    EXPECT_EQ(item.file_name, "Card");

    for (const std::string& path : {file("page.html", "<p>x</p>").string(), file("card.mov", kTitle).string(),
                                   (dir_.path() / "gone.html").string()}) {
        types::MediaItem other;
        other.file_path = path;
        other.media_info.codec_video = "h264";
        EXPECT_FALSE(restore_composition_info(other)) << path;
        EXPECT_EQ(other.media_info.codec_video, "h264");
    }
}

}  // namespace
}  // namespace tavik::html_composition
