// The picture fetch's names: percent decoding, stems from the final address
// or a given name, the file URL of a kept picture, and the page that draws an
// SVG, whose private folder is gone again when no engine could draw it.

#include "agent/tools/tools_graphics_assets.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "html_engine/sandbox.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "utils/url.hpp"

namespace tavik::commands::agent_tools::tools_graphics_assets {
namespace {

TEST(FetchImageNames, PercentDecodingAndStems) {
    EXPECT_EQ(percent_decoded("a%20b_c+d%2x%"), "a b c+d%2x%");
    EXPECT_EQ(percent_decoded("caf%C3%A9"), "caf\u00e9");
    EXPECT_EQ(percent_decoded("bad%FF"), "bad\uFFFD");
    const auto stem = [](std::string_view url, std::optional<std::string> name = std::nullopt) {
        return picture_stem(*utils::parse_url(url), name);
    };
    EXPECT_EQ(stem("https://x.example/a/b/photo.large.jpg?w=1"), "photo.large");
    EXPECT_EQ(stem("https://x.example/"), "Graphic");
    EXPECT_EQ(stem("https://x.example"), "Graphic");
    EXPECT_EQ(stem("https://x.example/%2E%2E%2Fsecret.png"), ".. secret");
    EXPECT_EQ(stem("https://x.example/a.png", "../../etc/passwd"), ".. .. etc passwd");
    EXPECT_EQ(svg_page("file:///c/p.svg"),
              "<!doctype html><html><body style=\"margin:0;background:transparent\"><div data-composition-id=\"svg\" "
              "data-width=\"1024\" data-height=\"1024\" data-duration=\"1\" style=\"width:1024px;height:1024px;"
              "display:flex;align-items:center;justify-content:center\"><img src=\"file:///c/p.svg\" "
              "style=\"max-width:100%;max-height:100%\"></div></body></html>");
    // The kept picture's file URL escapes a space and a number sign and keeps
    // the characters a path segment may carry.
    EXPECT_EQ(html_engine_sandbox::file_url("/p/Graphics/assets/a b#c-d.e_f~g:h.png"),
              "file:///p/Graphics/assets/a%20b%23c-d.e_f~g:h.png");
}

TEST(FetchImageSvg, WithoutAnEngineTheMessageIsToldAndNothingStays) {
    test::ScratchDir dir("fetch-image-svg");
    const test::ScopedEnv cache("XDG_CACHE_HOME", dir.path().string());
    const auto drawn = rasterize_svg("<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    ASSERT_FALSE(drawn);
    EXPECT_TRUE(drawn.error().starts_with("the HTML engine could not render a frame at composition time 0 s: "))
        << drawn.error();
    const std::filesystem::path pages = dir.path() / "tavik" / "svg-pages";
    ASSERT_TRUE(std::filesystem::is_directory(pages));
    EXPECT_TRUE(std::filesystem::is_empty(pages));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_graphics_assets
