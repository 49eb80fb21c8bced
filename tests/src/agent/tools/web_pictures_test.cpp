// Picture kinds by content, checked against ImageMagick on files it makes,
// header sizes read without decoding, and a page's picture list.

#include "agent/tools/web_pictures.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "support/scratch_dir.hpp"
#include "utils/png_decode.hpp"

namespace tavik::commands::agent_tools::web_pictures {
namespace {

using Json = nlohmann::json;

std::string run_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        ::pclose(pipe);
    }
    return out;
}

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool have_tools() {
    return std::system("command -v convert >/dev/null 2>&1 && command -v identify >/dev/null 2>&1 && "
                       "command -v ffmpeg >/dev/null 2>&1") == 0;
}

TEST(WebPictures, KindsAndSizesAgreeWithImageMagick) {
    if (!have_tools()) GTEST_SKIP() << "ImageMagick or ffmpeg missing";
    const test::ScratchDir dir("web-pictures");
    const std::string d = dir.path().string();
    struct Case {
        std::string file;
        std::string make;
        std::optional<std::string> kind;
        std::string magick;
    };
    const Case cases[] = {
        {"a.png", "convert -size 9x4 xc:red " + d + "/a.png", "png", "PNG"},
        {"a.jpg", "convert -size 9x4 xc:red " + d + "/a.jpg", "jpg", "JPEG"},
        {"a.gif", "convert -size 9x4 xc:red " + d + "/a.gif", "gif", "GIF"},
        {"a.bmp", "convert -size 9x4 xc:red " + d + "/a.bmp", std::nullopt, "BMP"},
        {"lossy.webp", "ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=10x6 -frames:v 1 " + d + "/lossy.webp",
         "webp", "WEBP"},
        {"lossless.webp",
         "ffmpeg -loglevel error -y -f lavfi -i color=c=red:s=10x6 -frames:v 1 -c:v libwebp -lossless 1 " + d +
             "/lossless.webp",
         "webp", "WEBP"},
        // JPEG bytes under a picture name of another kind.
        {"jpeg.png", "convert -size 9x4 xc:blue jpg:" + d + "/jpeg.png", "jpg", "JPEG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_EQ(std::system(c.make.c_str()), 0);
        const std::string body = read_all(dir.path() / c.file);
        std::istringstream magick(run_output("identify -format '%m %w %h' " + d + "/" + c.file));
        std::string kind;
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        magick >> kind >> width >> height;
        EXPECT_EQ(kind, c.magick);
        EXPECT_EQ(picture_format(body), c.kind);
        if (c.kind) {
            EXPECT_EQ(raster_size(body), (utils::ImageHeaderSize{width, height}));
        } else {
            EXPECT_EQ(raster_size(body), std::nullopt);
        }
    }
}

TEST(WebPictures, FormatEdges) {
    const std::string riff12 = std::string("RIFF\x04\0\0\0WEBP", 12);
    EXPECT_EQ(picture_format(riff12), std::nullopt);
    EXPECT_EQ(picture_format(riff12 + "V"), "webp");
    EXPECT_EQ(picture_format("\xFF\xD8\xFF"), "jpg");
    EXPECT_EQ(raster_size("\xFF\xD8\xFF"), std::nullopt);
    EXPECT_EQ(picture_format("\x89PN"), std::nullopt);
    EXPECT_EQ(picture_format(""), std::nullopt);
    EXPECT_EQ(picture_format("<?xml version=\"1.0\"?>\n<SVG xmlns='http://www.w3.org/2000/svg'/>"), "svg");
    EXPECT_EQ(picture_format("<!doctype html><HTML><body><svg width='1'></svg></body></html>"), std::nullopt);
    // Beyond the bytes examined, an html element no longer counts.
    EXPECT_EQ(picture_format("<svg>" + std::string(3000, ' ') + "<html>"), "svg");
    EXPECT_EQ(picture_format(std::string(2048, ' ') + "<svg>"), std::nullopt);
}

TEST(WebPictures, HugeHeaderIsRefusedBeforeDecoding) {
    // A valid 1 × 1 PNG, its IHDR rewritten to claim 100,000 × 100,000 (the
    // CRC no longer matches, which a header read does not look at).
    if (!have_tools()) GTEST_SKIP() << "ImageMagick missing";
    const test::ScratchDir dir("web-pictures-huge");
    ASSERT_EQ(std::system(("convert -size 1x1 xc:red " + (dir.path() / "one.png").string()).c_str()), 0);
    std::string body = read_all(dir.path() / "one.png");
    ASSERT_GE(body.size(), 24u);
    const std::string big("\x00\x01\x86\xA0", 4);  // 100000
    body.replace(16, 4, big);
    body.replace(20, 4, big);
    constexpr std::uint64_t kMaxPixels = 40'000'000;
    EXPECT_EQ(raster_size(body), (utils::ImageHeaderSize{100000, 100000}));
    EXPECT_EQ(decodable_size(body, kMaxPixels), std::nullopt);
    const std::string small = read_all(dir.path() / "one.png");
    ASSERT_TRUE(decodable_size(small, kMaxPixels));
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(small.data()), small.size());
    auto decoded = utils::decode_png_rgba(bytes, kMaxPixels);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->width, 1u);
}

TEST(WebPictures, PagePicturesResolveAgainstTheFinalAddress) {
    const auto page = utils::parse_url("https://news.example.com/articles/today/story.html");
    ASSERT_TRUE(page);
    const std::string html = R"(<html><head>
        <meta property="og:image" content="/share/cover.png">
        <meta name="og:image" content="https://news.example.com/by-name.png">
      </head><body>
        <img src="../../share/cover.png" alt="cover again">
        <img src="  pics/a.jpg " alt="  A picture ">
        <img src="pics/no-alt.webp">
        <img src="http://10.0.0.5/inside.png" alt="private">
        <img src="http://localhost/local.png" alt="local">
        <img src="ftp://news.example.com/f.png" alt="ftp">
        <a href="/files/PHOTO.JPG">The <b>big</b> photo</a>
        <a href="/files/photo.jpg?size=large">query</a>
        <a href="/files/diagram.svg">diagram</a>
        <a href="/files/page.html">page</a>
      </body></html>)";
    const Json expected = Json::parse(R"([
        {"alt": "og:image", "url": "https://news.example.com/share/cover.png"},
        {"alt": "A picture", "url": "https://news.example.com/articles/today/pics/a.jpg"},
        {"alt": "", "url": "https://news.example.com/articles/today/pics/no-alt.webp"},
        {"alt": "The big photo", "url": "https://news.example.com/files/PHOTO.JPG"},
        {"alt": "diagram", "url": "https://news.example.com/files/diagram.svg"}
    ])");
    EXPECT_EQ(page_pictures(html, *page), expected);
}

TEST(WebPictures, PagePicturesStopAtTheLimitInPassOrder) {
    const auto page = utils::parse_url("https://example.com/");
    ASSERT_TRUE(page);
    // Links first in the markup, then images, then the meta: the list still
    // runs meta, images, links.
    std::string html = "<body>";
    for (int i = 0; i < 10; ++i) html += "<a href='/l" + std::to_string(i) + ".png'>l</a>";
    for (int i = 0; i < 19; ++i) html += "<img src='/i" + std::to_string(i) + ".png'>";
    html += "<meta property='og:image' content='/og.png'></body>";
    const Json listed = page_pictures(html, *page);
    ASSERT_EQ(listed.size(), kMaxPagePictures);
    EXPECT_EQ(listed[0]["url"], "https://example.com/og.png");
    EXPECT_EQ(listed[19]["url"], "https://example.com/i18.png");
    EXPECT_EQ(listed[20]["url"], "https://example.com/l0.png");
    EXPECT_EQ(listed[23]["url"], "https://example.com/l3.png");
    EXPECT_EQ(page_pictures("", *page), Json::array());
}

}  // namespace
}  // namespace tavik::commands::agent_tools::web_pictures
