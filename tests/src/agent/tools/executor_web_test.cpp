// The web tools: which addresses pass (a table that needs no request), and
// web_fetch against a loopback server reached under a stand-in name through
// the test's resolver: a page, a picture, a body past the bound, a redirect
// that leads to a private address; a saved picture shown to the model
// through the product-server stand-in.

#include "agent/tools/executor_web.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "agent/tools/web_address.hpp"
#include "agent/tools/web_page.hpp"
#include "runtime/runtime.hpp"
#include "support/loopback_http_server.hpp"
#include "support/scoped_env.hpp"
#include "support/scratch_dir.hpp"
#include "utils/hash.hpp"
#include "src/server/agent_runtime_fixture.hpp"

namespace tavik::commands::agent_tools::executor_web {
namespace {

using Json = nlohmann::json;

// A PNG signature and IHDR chunk claiming 3 x 2 pixels: enough for the
// header read that a saved picture needs.
std::string tiny_png() {
    return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x03\0\0\0\x02\x08\x06\0\0\0\0\0\0\0", 33);
}

TEST(WebAddress, OnlyPublicHttpTargetsPass) {
    struct Case {
        const char* url;
        std::string error;  // empty: passes
    };
    const Case cases[] = {
        {"https://example.com/a?b=1", ""},
        {"http://93.184.216.34/", ""},
        {"http://[2606:4700::1111]/", ""},
        {"ftp://example.com/", "only http and https URLs are allowed"},
        {"file:///etc/passwd", "only http and https URLs are allowed"},
        {"https://user:pw@example.com/", "embedded URL credentials are not allowed"},
        {"https://user@example.com/", "embedded URL credentials are not allowed"},
        {"https://:pw@example.com/", "embedded URL credentials are not allowed"},
        {"data:text/plain,hi", "only http and https URLs are allowed"},
        {"http://localhost:8080/", "local targets are not allowed"},
        {"http://api.localhost/", "local targets are not allowed"},
        {"http://127.0.0.1/", "private or reserved targets are not allowed"},
        {"http://0x7f000001/", "private or reserved targets are not allowed"},  // the parser reads it as 127.0.0.1
        {"http://[::1]/", "private or reserved targets are not allowed"},
        {"http://10.1.2.3/", "private or reserved targets are not allowed"},
        {"http://172.16.0.1/", "private or reserved targets are not allowed"},
        {"http://172.32.0.1/", ""},
        {"http://192.168.1.1/", "private or reserved targets are not allowed"},
        {"http://100.64.0.1/", "private or reserved targets are not allowed"},
        {"http://169.254.169.254/latest/meta-data", "private or reserved targets are not allowed"},
        {"http://224.0.0.1/", "private or reserved targets are not allowed"},
        {"http://198.51.100.7/", "private or reserved targets are not allowed"},
        {"http://[fe80::1]/", "private or reserved targets are not allowed"},
        {"http://[fd00::1]/", "private or reserved targets are not allowed"},
        {"http://[::ffff:10.0.0.1]/", "private or reserved targets are not allowed"},
        {"http://[64:ff9b::a9fe:a9fe]/", "private or reserved targets are not allowed"},
        {"not a url", "invalid URL: "},
    };
    for (const auto& c : cases) {
        auto got = web::validate_public_http_url(c.url);
        if (c.error.empty()) {
            EXPECT_TRUE(got) << c.url << ": " << got.error();
        } else {
            ASSERT_FALSE(got) << c.url;
            EXPECT_TRUE(got.error().starts_with(c.error)) << c.url << ": " << got.error();
        }
    }
}

TEST(WebPage, TextTitleEntitiesAndPictures) {
    EXPECT_EQ(web::decode_basic_entities("&amp;lt; &quot;a&quot; &#39;b&#39; &lt;c&gt;"), "< \"a\" 'b' <c>");
    EXPECT_EQ(web::normalize_whitespace("  a \n\t b  "), "a b");
    EXPECT_EQ(web::bounded_text("\u00e9\u00e9\u00e9", 2), "\u00e9\u00e9");
    EXPECT_EQ(web::element_text("<html><TITLE lang=en>Hi &amp; bye</title>", "title"), "Hi &amp; bye");
    EXPECT_EQ(web::element_text("<p>no title</p>", "title"), std::nullopt);

    const auto page = *utils::parse_url("https://example.com/dir/page.html");
    const std::string html =
        "<html><head><title>T</title><meta property=\"og:image\" content=\"/og.png\"><style>x{}</style></head>"
        "<body><p>One</p><script>var a;</script><img src='pic.jpg'><a href=\"big.PNG?x=1\">two</a>"
        "<a href=\"next.html\">three</a><img src=\"data:image/png;base64,AA\"></body></html>";
    auto result = Json::parse(web::page_result(html, page));
    EXPECT_EQ(result["title"], "T");
    EXPECT_EQ(result["text"], "One two three");
    // A link whose address runs on past the extension (a query) is no picture link.
    EXPECT_EQ(result["images"], Json::parse(R"([{"alt":"og:image","url":"https://example.com/og.png"},)"
                                            R"({"alt":"","url":"https://example.com/dir/pic.jpg"}])"));
    EXPECT_EQ(web::saved_picture_path(web::page_result(html, page)), std::nullopt);  // a page adds no frame
    auto plain = Json::parse(web::page_result("<p>only text</p>", page));
    EXPECT_EQ(plain["title"], "");
    EXPECT_FALSE(plain.contains("images"));
    EXPECT_EQ(web::page_result("x", page).find("{\"url\":"), 0u);  // the page result's own key order
}

TEST(WebPictureFolder, WithoutAProjectPicturesGoToAPrivateCacheFolder) {
    const test::ScratchDir home("web-picture-folder");
    const test::ScopedEnv cache("XDG_CACHE_HOME", (home.path() / "cache").string());
    const std::filesystem::path folder = web::picture_folder(nullptr);
    EXPECT_EQ(folder, home.path() / "cache" / "tavik" / "web-images");
    EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    // A folder others may write to is not used.
    std::filesystem::permissions(folder, std::filesystem::perms::others_write, std::filesystem::perm_options::add);
    EXPECT_TRUE(web::picture_folder(nullptr).empty());
    EXPECT_EQ(web::save_image(*utils::parse_url("https://example.com/p.png"), tiny_png(), "png", {}),
              std::unexpected(std::string("cannot save picture: no folder for pictures")));
}

// The stand-in's name resolves to the loopback server, and only that
// address may be reached; nothing else of the machine is consulted.
web::WebServices stand_in_services() {
    web::WebServices s;
    s.request.resolve = [](const std::string& host) -> std::expected<std::vector<std::string>, std::string> {
        if (host == "stand-in.test") return std::vector<std::string>{"127.0.0.1"};
        if (host == "inside.test") return std::vector<std::string>{"10.0.0.7"};
        return std::unexpected("unknown host " + host);
    };
    s.request.allowed = [](const std::string& address) { return address == "127.0.0.1"; };
    s.request.max_body = 64 * 1024;
    return s;
}

class WebFetchLoopback : public ::testing::Test {
protected:
    web::WebServices services() const { return stand_in_services(); }
    std::string at(std::string_view path) const {
        return "http://stand-in.test:" + std::to_string(server.port()) + std::string(path);
    }
    ToolResult fetch(const std::string& url) {
        return runtime::block_on(run_web_fetch(Json{{"url", url}}.dump(), scratch.path() / "pictures", services()));
    }

    test::LoopbackHttpServer server;
    test::ScratchDir scratch{"web-fetch"};
};

TEST_F(WebFetchLoopback, PagePictureAndBoundedBody) {
    test::HttpReply html;
    html.body = "<html><title>Stand &amp; in</title><body><h1>Hello</h1><p>world</p></body></html>";
    html.content_type = "text/html";
    server.get("/page", html);
    const std::string png = tiny_png();
    test::HttpReply picture;
    picture.body = png;
    picture.content_type = "image/png";
    server.get("/pic", picture);
    test::HttpReply big;
    big.body = std::string(200 * 1024, 'a');
    server.get("/big", big);
    test::HttpReply svg;
    svg.body = "<svg xmlns=\"http://www.w3.org/2000/svg\"><text>drawn</text></svg>";
    server.get("/drawing", svg);

    const auto page = fetch(at("/page"));
    ASSERT_FALSE(page.is_error) << page.text;
    auto page_json = Json::parse(page.text);
    EXPECT_EQ(page_json["title"], "Stand & in");
    EXPECT_EQ(page_json["text"], "Hello world");
    EXPECT_EQ(page_json["url"], at("/page"));

    const auto saved = fetch(at("/pic"));
    ASSERT_FALSE(saved.is_error) << saved.text;
    const auto path = web::saved_picture_path(saved.text);
    ASSERT_TRUE(path) << saved.text;
    EXPECT_EQ(std::filesystem::path(*path).parent_path(), scratch.path() / "pictures");
    // Named by the content: the first 8 bytes of its SHA-256.
    EXPECT_EQ(std::filesystem::path(*path).filename(), "web-" + utils::sha256_hex(png).substr(0, 16) + ".png");
    std::ifstream in(*path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), png);
    const auto saved_json = Json::parse(saved.text);
    EXPECT_EQ(saved_json["url"], at("/pic"));
    EXPECT_EQ(saved_json["image"], (Json{{"bytes", 33}, {"height", 2}, {"path", *path}, {"width", 3}}));
    EXPECT_TRUE(saved_json["next"].get<std::string>().starts_with("To use it as a reference, create_node"));
    // The same picture again: the same file, still one.
    const auto again = fetch(at("/pic"));
    EXPECT_EQ(web::saved_picture_path(again.text), path);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path() / "pictures"),
                            std::filesystem::directory_iterator()),
              1);
    // A JPEG start with nothing after it is no readable picture.
    test::HttpReply stub;
    stub.body = "\xFF\xD8\xFF";
    server.get("/stub", stub);
    EXPECT_EQ(fetch(at("/stub")).text, R"({"error":"not a readable picture"})");

    const auto drawing = fetch(at("/drawing"));
    ASSERT_FALSE(drawing.is_error) << drawing.text;
    EXPECT_EQ(Json::parse(drawing.text)["text"], "drawn");  // read as a page, not saved

    const auto oversized = fetch(at("/big"));
    EXPECT_TRUE(oversized.is_error);
    EXPECT_EQ(oversized.text, R"({"error":"web response exceeds 65536 bytes"})");
}

TEST_F(WebFetchLoopback, RefusedTargetsAndDocumentsSendNoRequest) {
    server.get("/hop", test::HttpReply::redirect("http://inside.test/secret"));
    server.get("/report.PDF", test::HttpReply{});
    test::HttpReply pdf;
    pdf.body = "%PDF-1.7 ...";
    server.get("/doc", pdf);

    const auto hop = fetch(at("/hop"));
    EXPECT_TRUE(hop.is_error);
    EXPECT_EQ(hop.text, R"({"error":"DNS resolved to a private or reserved target"})");

    const auto inside = fetch("http://inside.test/");
    EXPECT_EQ(inside.text, R"({"error":"DNS resolved to a private or reserved target"})");
    const auto direct = fetch("http://127.0.0.1:" + std::to_string(server.port()) + "/doc");
    EXPECT_EQ(direct.text, R"({"error":"private or reserved targets are not allowed"})");

    // A .pdf path goes to the document reader without a direct request; a
    // body that turns out to be PDF goes there after all.
    auto s = services();
    std::vector<std::string> documents;
    s.fetch_document = [&documents](utils::Url url) -> runtime::Task<std::expected<std::string, std::string>> {
        documents.push_back(url.href());
        co_return std::string(R"({"document":"read"})");
    };
    const auto report =
        runtime::block_on(run_web_fetch(Json{{"url", at("/report.PDF")}}.dump(), scratch.path(), s));
    EXPECT_EQ(report.text, R"({"document":"read"})");
    EXPECT_EQ(server.hits("/report.PDF"), 0u);
    const auto doc = runtime::block_on(run_web_fetch(Json{{"url", at("/doc")}}.dump(), scratch.path(), s));
    EXPECT_EQ(doc.text, R"({"document":"read"})");
    EXPECT_EQ(documents, (std::vector<std::string>{at("/report.PDF"), at("/doc")}));

    const auto unread = runtime::block_on(run_web_fetch(R"({"address":"x"})", scratch.path(), s));
    EXPECT_TRUE(unread.is_error);
    EXPECT_TRUE(Json::parse(unread.text)["error"].get<std::string>().starts_with(
        "invalid args for web_fetch: missing field `url`"));
}

TEST_F(WebFetchLoopback, DocumentsAreReadByTheKeylessServiceAtTheFinalAddress) {
    test::HttpReply pdf;
    pdf.body = "%PDF-1.7 ...";
    server.get("/doc", pdf);
    server.get("/moved", test::HttpReply::redirect("/doc"));
    test::HttpRequest asked;
    server.route("POST", "/mcp", [&asked](const test::HttpRequest& request) {
        asked = request;
        test::HttpReply reply;
        reply.body = Json{{"jsonrpc", "2.0"},
                          {"id", 1},
                          {"result", {{"content", {{{"type", "text"}, {"text", "Title: Annual report\n" + std::string(100010, 'r')}}}}}}}
                         .dump();
        return reply;
    });
    auto s = services();
    s.keyless.exa = server.url("/mcp");
    const auto moved = runtime::block_on(run_web_fetch(Json{{"url", at("/moved")}}.dump(), scratch.path(), s));
    ASSERT_FALSE(moved.is_error) << moved.text;
    EXPECT_EQ(Json::parse(asked.body)["params"],
              (Json{{"name", "web_fetch_exa"}, {"arguments", {{"urls", {at("/doc")}}, {"maxCharacters", 100000}}}}));
    const auto answer = Json::parse(moved.text);
    EXPECT_EQ(moved.text.find("{\"url\":"), 0u);
    EXPECT_EQ(answer["url"], at("/doc"));
    EXPECT_EQ(answer["title"], "Annual report");
    EXPECT_EQ(answer["text"].get<std::string>().size(), 100000u);
    EXPECT_FALSE(answer.contains("images"));
}

TEST_F(WebFetchLoopback, SearchArgumentsAreReadBeforeAnyRequest) {
    // The chain itself is tested in web_search_test; here only the
    // executor's reading of the arguments, which sends nothing.
    for (const char* args : {R"({"query":"x","limit":-1})", R"({"limit":3})", R"({"query":"x","query":"y"})"}) {
        const auto unread = runtime::block_on(run_web_search(args, services()));
        EXPECT_TRUE(unread.is_error) << args;
        EXPECT_NE(unread.text.find("invalid args for web_search: "), std::string::npos) << unread.text;
    }
    EXPECT_EQ(web::search_address("red fox & co", at("/html/"))->href(), at("/html/?q=red+fox+%26+co"));
}

TEST(WebSeenFrame, TheFrameCarriesTheKeyAndAShortLabel) {
    const std::string url = "https://example.com/" + std::string(280, 'p');
    auto shown = Json::parse(web::with_seen_frame(Json{{"url", url}, {"frames", {1, 2}}}.dump(), "uploads/k.png"));
    ASSERT_EQ(shown["frames"].size(), 1u);
    EXPECT_EQ(shown["frames"][0],
              (Json{{"label", url.substr(0, 200)}, {"provenance", "user_imported"}, {"s3_key", "uploads/k.png"}}));
    EXPECT_EQ(web::with_seen_frame("not json", "k"), "not json");
}

class WebPictureShown : public server::test_support::AgentRuntimeTest {
protected:
    test::LoopbackHttpServer pictures_;
    test::ScratchDir scratch_{"web-picture-shown"};
};

TEST_F(WebPictureShown, AnUploadedPictureIsSeenAndAFailedUploadKeepsTheResult) {
    test::HttpReply png;
    png.body = tiny_png();
    png.content_type = "image/png";
    pictures_.get("/pic", png);
    auto services = stand_in_services();
    services.show_picture = web::show_through(client_);
    const std::string args = Json{{"url", "http://stand-in.test:" + std::to_string(pictures_.port()) + "/pic"}}.dump();

    const auto seen = runtime::block_on(run_web_fetch(args, scratch_.path(), services));
    ASSERT_FALSE(seen.is_error) << seen.text;
    const auto saved = web::saved_picture_path(seen.text);
    ASSERT_TRUE(saved);
    auto answer = Json::parse(seen.text);
    ASSERT_TRUE(answer.contains("frames")) << seen.text;
    EXPECT_EQ(answer["frames"][0]["s3_key"], "uploads/" + std::filesystem::path(*saved).filename().string());
    EXPECT_EQ(sent("POST", "/v0/files/upload").size(), 1u);

    client_->set_access_token("signed-out");  // the stand-in refuses the upload
    const auto kept = runtime::block_on(run_web_fetch(args, scratch_.path(), services));
    ASSERT_FALSE(kept.is_error) << kept.text;
    EXPECT_FALSE(Json::parse(kept.text).contains("frames"));
    EXPECT_TRUE(web::saved_picture_path(kept.text));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::executor_web
