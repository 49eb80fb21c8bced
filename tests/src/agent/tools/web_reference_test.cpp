// Web references: Pinterest addresses and board pages, image-search hits and
// cache keys on their own; then the three commands through the dispatcher,
// against loopback stand-ins reached under the real host names (the guard's
// resolver maps them): a page's picture saved once and cached, the
// page-picture and image-search fallbacks, a board's pins three at a time,
// and the import's refusals.

#include "agent/tools/web_reference_commands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/tools/pinterest.hpp"
#include "agent/tools/web_reference.hpp"
#include "src/commands/media/import/import_fixture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/scratch_dir.hpp"
#include "utils/hash.hpp"

namespace tavik::commands::agent_tools::web_reference {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A PNG signature and IHDR chunk naming `width` × `height`: what the usable
// check reads (it never decodes).
std::string png_header(std::uint32_t width, std::uint32_t height) {
    std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    for (std::uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
    bytes.append("\x08\x06\0\0\0\0\0\0\0", 9);
    return bytes;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Pinterest, BoardsAndLargeImages) {
    const pinterest::Settings settings;
    struct Board {
        const char* address;
        bool board;
    };
    for (const Board& c : std::initializer_list<Board>{
             {"https://www.pinterest.com/anna/red-things/", true},
             {"https://pinterest.com/anna/red-things", true},
             {"https://uk.pinterest.com/anna/red-things/more", true},
             {"https://www.pinterest.com/pin/12345/", false},
             {"https://www.pinterest.com/ideas/red/123/", false},
             {"https://www.pinterest.com/search/pins/", false},
             {"https://www.pinterest.com/anna/_saved/", false},
             {"https://www.pinterest.com/anna/", false},
             {"https://notpinterest.com/anna/red/", false},
             {"https://pinterest.com.evil.test/anna/red/", false},
             {"not an address", false},
         }) {
        EXPECT_EQ(pinterest::is_board(c.address, settings), c.board) << c.address;
    }
    struct Large {
        const char* address;
        std::optional<std::string> large;
    };
    for (const Large& c : std::initializer_list<Large>{
             {"https://i.pinimg.com/236x/ab/cd/ef/pic.jpg", "https://i.pinimg.com/736x/ab/cd/ef/pic.jpg"},
             {"https://i.pinimg.com/170x/ab/cd/ef/pic.jpg?x=1", "https://i.pinimg.com/736x/ab/cd/ef/pic.jpg?x=1"},
             {"https://i.pinimg.com/originals/ab/cd/ef/pic.jpg", "https://i.pinimg.com/originals/ab/cd/ef/pic.jpg"},
             {"https://i.pinimg.com/1200x/ab/cd/ef/pic.jpg", "https://i.pinimg.com/1200x/ab/cd/ef/pic.jpg"},
             {"http://i.pinimg.com/236x/ab/cd/ef/pic.jpg", std::nullopt},
             {"https://i.pinimg.com/236x/ab/cd/pic.jpg", std::nullopt},
             {"https://i.pinimg.com/60x60/ab/cd/ef/pic.jpg", std::nullopt},
             {"https://s.pinimg.com/236x/ab/cd/ef/pic.jpg", std::nullopt},
         }) {
        EXPECT_EQ(pinterest::large_image(c.address, settings), c.large) << c.address;
    }
}

// A board page's pin data under `script#__PWS_DATA__`.
std::string board_page(const Json& pins) {
    return "<html><body><script id=\"__PWS_DATA__\" type=\"application/json\">" +
           Json{{"props", {{"initialReduxState", {{"pins", pins}}}}}}.dump() + "</script></body></html>";
}

Json pin(const std::string& id, const std::string& size, const std::string& picture, Json extra = Json::object()) {
    Json p = {{"id", id}, {"images", {{size, {{"url", "https://i.pinimg.com/" + size + "/" + picture}}}}}};
    p.update(extra);
    return p;
}

TEST(Pinterest, BoardPinsInKeyOrderOncePerPictureAtMostSix) {
    const pinterest::Settings settings;
    const Json pins = {
        {"b", pin("2", "236x", "aa/bb/cc/one.jpg")},  // the picture of "a" again, smaller
        {"a", pin("1", "736x", "aa/bb/cc/one.jpg", {{"title", "  First  "}})},
        {"c", pin("3", "474x", "aa/bb/cc/three.jpg", {{"title", " "}, {"grid_title", "Grid"}})},
        {"d", pin("x4", "736x", "aa/bb/cc/four.jpg")},  // not a pin id
        {"e", pin("5", "60x60", "aa/bb/cc/five.jpg")},  // no size that gives a large picture
        {"f", pin("6", "170x", "aa/bb/cc/six.jpg", {{"description", std::string(250, 'd')}})},
        {"g", pin("7", "orig", "aa/bb/cc/seven.jpg")},  // "orig" holds no picture-host size folder
        {"h", pin("8", "1200x", "aa/bb/cc/eight.jpg")},
        {"i", pin("9", "736x", "aa/bb/cc/nine.jpg")},
        {"j", pin("10", "736x", "aa/bb/cc/ten.jpg")},
        {"k", pin("11", "736x", "aa/bb/cc/eleven.jpg")},
        {"l", pin("12", "736x", "aa/bb/cc/twelve.jpg")},
    };
    const auto got = pinterest::board_pictures(board_page(pins), "https://www.pinterest.com/anna/red/", "Board", settings);
    std::vector<std::string> images;
    for (const auto& p : got) images.push_back(p.image);
    EXPECT_EQ(images, (std::vector<std::string>{
                          "https://i.pinimg.com/736x/aa/bb/cc/one.jpg", "https://i.pinimg.com/736x/aa/bb/cc/three.jpg",
                          "https://i.pinimg.com/736x/aa/bb/cc/six.jpg", "https://i.pinimg.com/1200x/aa/bb/cc/eight.jpg",
                          "https://i.pinimg.com/736x/aa/bb/cc/nine.jpg", "https://i.pinimg.com/736x/aa/bb/cc/ten.jpg"}));
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0].title, "First");
    EXPECT_EQ(got[0].page, "https://www.pinterest.com/pin/1/");
    EXPECT_EQ(got[1].title, "Grid");
    EXPECT_EQ(got[2].title, std::string(200, 'd'));
    EXPECT_EQ(got[3].title, "Board");
    EXPECT_TRUE(pinterest::board_pictures(board_page(pins), "https://www.pinterest.com/pin/1/", "", settings).empty());
    EXPECT_TRUE(pinterest::board_pictures("<script id='__PWS_DATA__'>{not json</script>",
                                          "https://www.pinterest.com/anna/red/", "", settings)
                    .empty());
}

TEST(WebReference, KeysSitesHitsAndUsablePictures) {
    const pinterest::Settings settings;
    EXPECT_EQ(cache_key("https://example.com/a", settings), utils::blake3_hex("https://example.com/a"));
    EXPECT_EQ(cache_key("https://www.pinterest.com/anna/red/", settings),
              utils::blake3_hex("large-v1:https://www.pinterest.com/anna/red/"));
    EXPECT_EQ(cache_key("not parsed", settings), utils::blake3_hex("not parsed"));
    EXPECT_EQ(pin_key("https://i.pinimg.com/x"), utils::blake3_hex("pin-v1:https://i.pinimg.com/x"));
    EXPECT_EQ(cache_key("x", settings).size(), 64u);

    EXPECT_EQ(site("https://www.www.Example.com/x"), "example.com");
    EXPECT_EQ(site("https://example.com"), "example.com");
    EXPECT_EQ(site("mailto:a@b.c"), std::nullopt);
    EXPECT_EQ(site("nothing"), std::nullopt);

    const std::string html =
        R"(<a class="iusc big" m='{"purl":"https://a.test/p","murl":"https://a.test/m.jpg","turl":"https://t.test/t"}'>1</a>)"
        R"(<a class="iusc" m='{"purl":"https://b.test/p","murl":5,"turl":"x"}'>no</a>)"
        R"(<a class="other" m='{"purl":"p","murl":"m","turl":"t"}'>no</a>)"
        R"(<a class="iusc" m='not json'>no</a>)"
        R"(<div><a class="iusc" m='{"purl":"p2","murl":"m2","turl":"t2","extra":1}'>2</a></div>)";
    EXPECT_EQ(indexed_pictures(html),
              (std::vector<IndexedPicture>{{"https://a.test/p", "https://a.test/m.jpg", "https://t.test/t"},
                                           {"p2", "m2", "t2"}}));

    EXPECT_EQ(usable(png_header(200, 120)), "png");
    EXPECT_EQ(usable(png_header(199, 500)), std::nullopt);
    EXPECT_EQ(usable(png_header(500, 119)), std::nullopt);
    EXPECT_EQ(usable("<svg width='900' height='900'></svg>"), std::nullopt);
    EXPECT_EQ(usable("\xFF\xD8\xFF"), std::nullopt);
}

// The commands in a window with a project open, reaching the stand-ins
// below under the real host names (and Pinterest pictures over http, the
// stand-in having no TLS).
class WebReferenceCommands : public media::import::testing::ImportFixture {
protected:
    void SetUp() override {
        ImportFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(register_web_reference_commands(dispatcher));
        if (std::system("command -v convert >/dev/null 2>&1") != 0) GTEST_SKIP() << "ImageMagick missing";
        const fs::path made = scratch_.path() / "big.jpg";
        ASSERT_EQ(std::system(("convert -size 320x200 xc:red " + made.string()).c_str()), 0);
        jpeg_ = read_all(made);
        ASSERT_EQ(jpeg_.substr(0, 3), "\xFF\xD8\xFF");
    }

    testing::Adjustment stand_ins() const {
        const std::uint16_t port = server_.port();
        testing::Adjustment a;
        a.adjust = [port](Services& s) {
            s.request.resolve = [](const std::string& host) -> std::expected<std::vector<std::string>, std::string> {
                for (const char* known : {"ref.test", "www.ref.test", "www.bing.com", "www.pinterest.com",
                                          "i.pinimg.com"}) {
                    if (host == known) return std::vector<std::string>{"127.0.0.1"};
                }
                return std::unexpected("unknown host " + host);
            };
            s.request.allowed = [](const std::string& address) { return address == "127.0.0.1"; };
            s.image_search = "http://www.bing.com:" + std::to_string(port) + "/images/search";
            s.pinterest.picture_scheme = "http";
        };
        return a;
    }
    std::string at(const std::string& host, std::string_view path) const {
        return "http://" + host + ":" + std::to_string(server_.port()) + std::string(path);
    }
    fs::path previews() const { return root / ".tavik" / "cache" / "web-previews"; }
    test::HttpReply picture(std::string bytes) const {
        test::HttpReply reply;
        reply.body = std::move(bytes);
        reply.content_type = "image/jpeg";
        return reply;
    }
    test::HttpReply page(std::string html) const {
        test::HttpReply reply;
        reply.body = std::move(html);
        reply.content_type = "text/html";
        return reply;
    }
    std::string shown(const std::string& command, Json args, std::string label = "main") {
        return ipc::testing::show(call(command, std::move(args), std::move(label)));
    }

    test::LoopbackHttpServer server_;
    test::ScratchDir scratch_{"web-reference"};
    std::string jpeg_;
};

TEST_F(WebReferenceCommands, APictureAddressIsSavedOnceAndThenServedFromTheCache) {
    testing::ScopedWebReferenceServices scoped(stand_ins());
    server_.get("/big.jpg", picture(jpeg_));
    const std::string url = at("ref.test", "/big.jpg");
    const fs::path expected = previews() / (utils::blake3_hex(url) + ".jpg");
    EXPECT_EQ(shown("web_reference_preview", {{"url", url}}), "json:" + Json(expected.string()).dump());
    EXPECT_EQ(read_all(expected), jpeg_);
    EXPECT_EQ(shown("web_reference_preview", {{"url", url}, {"title", "again"}}),
              "json:" + Json(expected.string()).dump());
    EXPECT_EQ(server_.hits("/big.jpg"), 1u);  // the second answer came from the cache

    // The window without a project.
    EXPECT_EQ(shown("web_reference_preview", {{"url", url}}, "editor-2"), rejected("No active project"));
    EXPECT_EQ(shown("web_reference_previews", {{"url", url}, {"title", ""}}, "editor-2"),
              rejected("No active project"));
}

TEST_F(WebReferenceCommands, APageFallsBackFromItsPicturesToTheImageSearchOnItsSite) {
    testing::ScopedWebReferenceServices scoped(stand_ins());
    // The first candidates are too small or no raster; the fourth is taken.
    server_.get("/article", page(R"(<html><head><meta property="og:image" content="/small.png"></head><body>
        <img src="/logo.svg"><img src="/missing.png"><img src="/wide.jpg"><img src="/later.jpg"></body></html>)"));
    server_.get("/small.png", picture(png_header(150, 150)));
    server_.get("/logo.svg", picture("<svg xmlns='http://www.w3.org/2000/svg' width='900' height='900'/>"));
    server_.get("/wide.jpg", picture(jpeg_));
    server_.get("/later.jpg", picture(jpeg_));
    const auto found = call("web_reference_preview", {{"url", at("ref.test", "/article")}});
    EXPECT_EQ(ipc::testing::show(found),
              "json:" + Json((previews() / (utils::blake3_hex(at("ref.test", "/article")) + ".jpg")).string()).dump());
    EXPECT_EQ(server_.hits("/wide.jpg"), 1u);
    EXPECT_EQ(server_.hits("/later.jpg"), 0u);

    // Only small and vector pictures: without a title nothing is found; with
    // one, the image search's hits on the page's own site are tried (the
    // "www." prefix ignored), at most two, each picture and then thumbnail.
    server_.get("/sketches", page(R"(<img src="/logo.svg"><img src="/small.png">)"));
    EXPECT_EQ(shown("web_reference_preview", {{"url", at("ref.test", "/sketches")}}), "json:null");
    EXPECT_EQ(shown("web_reference_preview", {{"url", at("ref.test", "/sketches")}, {"title", "   "}}), "json:null");
    EXPECT_EQ(server_.hits("/images/search"), 0u);

    std::string asked;
    server_.route("GET", "/images/search", [&, this](const test::HttpRequest& request) {
        asked = request.query_param("q").value_or("");
        auto hit = [](const std::string& purl, const std::string& murl, const std::string& turl) {
            return "<a class=\"iusc\" m='" + Json{{"purl", purl}, {"murl", murl}, {"turl", turl}}.dump() + "'>x</a>";
        };
        return page(hit("https://elsewhere.test/p", at("ref.test", "/wide.jpg"), at("ref.test", "/wide.jpg")) +
                    hit("https://www.ref.test/p1", at("ref.test", "/missing.png"), at("ref.test", "/small.png")) +
                    hit("https://ref.test/p2", at("www.ref.test", "/missing.jpg"), at("ref.test", "/thumb.jpg")) +
                    hit("https://ref.test/p3", at("ref.test", "/later.jpg"), at("ref.test", "/later.jpg")));
    });
    server_.get("/thumb.jpg", picture(jpeg_));
    const std::string sketches = at("ref.test", "/sketches");
    EXPECT_EQ(shown("web_reference_preview", {{"url", sketches}, {"title", "  Red fox & co "}}),
              "json:" + Json((previews() / (utils::blake3_hex(sketches) + ".jpg")).string()).dump());
    EXPECT_EQ(asked, "Red fox & co");
    EXPECT_EQ(server_.hits("/thumb.jpg"), 1u);
    EXPECT_EQ(server_.hits("/later.jpg"), 0u);  // the third hit on the site is never tried

    // A refused or unreachable address is no failure, only no picture.
    EXPECT_EQ(shown("web_reference_preview", {{"url", "http://10.0.0.1/x.jpg"}}), "json:null");
    EXPECT_EQ(shown("web_reference_preview", {{"url", at("ref.test", "/gone")}}), "json:null");
}

TEST_F(WebReferenceCommands, ABoardGivesItsPinsInOrderAndFallsBackToOnePreview) {
    testing::ScopedWebReferenceServices scoped(stand_ins());
    auto pin_at = [](const std::string& id, const std::string& size, const std::string& picture, Json extra) {
        Json p = {{"id", id}, {"images", {{size, {{"url", "http://i.pinimg.com/" + size + "/" + picture}}}}}};
        p.update(extra);
        return p;
    };
    // Eight pins: the second shows the first's picture, the third's fails.
    Json pins = {{"1", pin_at("101", "236x", "aa/bb/cc/p1.jpg", {{"title", "One"}})},
                 {"2", pin_at("102", "736x", "aa/bb/cc/p1.jpg", Json::object())},
                 {"3", pin_at("103", "736x", "aa/bb/cc/p3.jpg", Json::object())}};
    for (int i = 4; i <= 8; ++i) {
        pins[std::to_string(i)] =
            pin_at(std::to_string(100 + i), "736x", "aa/bb/cc/p" + std::to_string(i) + ".jpg", Json::object());
    }
    // The stand-in's pictures live on its own port, so the pin addresses
    // are rewritten to it.
    std::string html = board_page(pins);
    const std::string host = "http://i.pinimg.com/";
    for (std::size_t at_ = html.find(host); at_ != std::string::npos; at_ = html.find(host, at_ + 1)) {
        html.replace(at_, host.size(), "http://i.pinimg.com:" + std::to_string(server_.port()) + "/");
    }
    server_.get("/anna/red/", page(html));
    for (int i : {1, 4, 5, 6, 7, 8}) server_.get("/736x/aa/bb/cc/p" + std::to_string(i) + ".jpg", picture(jpeg_));
    const std::string board = at("www.pinterest.com", "/anna/red/");
    const std::string answer = shown("web_reference_previews", {{"url", board}, {"title", "Red board"}});
    ASSERT_TRUE(answer.starts_with("json:[{\"path\":")) << answer;  // each record in path, url, title order
    const Json previews_json = Json::parse(answer.substr(5));
    std::vector<std::string> pages;
    for (const auto& p : previews_json) pages.push_back(p["url"]);
    EXPECT_EQ(pages, (std::vector<std::string>{"https://www.pinterest.com/pin/101/", "https://www.pinterest.com/pin/104/",
                                               "https://www.pinterest.com/pin/105/", "https://www.pinterest.com/pin/106/",
                                               "https://www.pinterest.com/pin/107/"}));
    const std::string first_image = "http://i.pinimg.com:" + std::to_string(server_.port()) + "/736x/aa/bb/cc/p1.jpg";
    EXPECT_EQ(previews_json[0]["path"], (previews() / (utils::blake3_hex("pin-v1:" + first_image) + ".jpg")).string());
    EXPECT_EQ(previews_json[0]["title"], "One");
    EXPECT_EQ(previews_json[1]["title"], "Red board");
    EXPECT_EQ(server_.hits("/236x/aa/bb/cc/p1.jpg"), 0u);  // fetched in its larger form
    EXPECT_EQ(server_.hits("/736x/aa/bb/cc/p8.jpg"), 0u);  // six pins were held before it

    // A board whose page cannot be fetched is one page; the picture address
    // itself gives one preview carrying the arguments.
    EXPECT_EQ(shown("web_reference_previews", {{"url", at("www.pinterest.com", "/anna/gone/")}, {"title", ""}}),
              "json:[]");
    server_.get("/big.jpg", picture(jpeg_));
    const std::string single = at("ref.test", "/big.jpg");
    EXPECT_EQ(Json::parse(shown("web_reference_previews", {{"url", single}, {"title", "Big"}}).substr(5)),
              (Json::array({{{"path", (previews() / (utils::blake3_hex(single) + ".jpg")).string()},
                             {"title", "Big"},
                             {"url", single}}})));
    EXPECT_EQ(shown("web_reference_previews", {{"url", "http://10.0.0.1/board"}, {"title", ""}}),
              rejected("private or reserved targets are not allowed"));
}

// The import that succeeds probes the picture and runs with the real
// runtime (web_reference_real_runtime_test.cpp).
TEST_F(WebReferenceCommands, ImportsRefuseWhatIsNoSavedPicture) {
    // Refusals: outside the preview folder (also by a path that climbs out
    // of it), missing, not a picture.
    media::import::testing::write_file(root / "elsewhere.jpg", jpeg_);
    fs::create_directories(previews());
    media::import::testing::write_file(previews() / "notes.png", "just text");
    const std::string outside = rejected("the picture is not a saved web reference");
    EXPECT_EQ(shown("web_reference_import", {{"path", (root / "elsewhere.jpg").string()}, {"title", "x"}}), outside);
    EXPECT_EQ(shown("web_reference_import", {{"path", (previews() / ".." / ".." / ".." / "elsewhere.jpg").string()},
                                             {"title", "x"}}),
              outside);
    EXPECT_EQ(shown("web_reference_import", {{"path", (previews() / "none.jpg").string()}, {"title", "x"}}), outside);
    EXPECT_EQ(shown("web_reference_import", {{"path", (previews() / "notes.png").string()}, {"title", "x"}}),
              rejected("the saved web picture is not an image"));
    EXPECT_TRUE(live().media_items.empty());
}

TEST_F(WebReferenceCommands, AnImportThatGivesNoItemIsRefusedAndLeavesNoCopy) {
    testing::Adjustment adjustment = stand_ins();
    std::vector<std::string> imported;
    std::string folder;
    adjustment.import = [&](std::vector<std::string> paths, std::string bin,
                            std::string) -> runtime::Task<Result<std::string>> {
        imported = paths;
        folder = bin;
        co_return std::string(R"({"failures":[],"imported":[]})");
    };
    testing::ScopedWebReferenceServices scoped(std::move(adjustment));
    server_.get("/big.jpg", picture(jpeg_));
    const std::string saved = Json::parse(shown("web_reference_preview", {{"url", at("ref.test", "/big.jpg")}}).substr(5));
    EXPECT_EQ(shown("web_reference_import", {{"path", saved}, {"title", ""}}),
              rejected("the bin did not take the picture"));
    ASSERT_EQ(imported.size(), 1u);
    EXPECT_EQ(fs::path(imported[0]).parent_path(), root / "Web images");
    EXPECT_EQ(folder, "Web images");
    EXPECT_FALSE(fs::exists(imported[0]));
    EXPECT_TRUE(live().media_items.empty());
}

}  // namespace
}  // namespace tavik::commands::agent_tools::web_reference
