// Pictures fetched into a project from loopback stand-in pages reached
// through the public address guard's test hosts: kinds told by content
// (JPEG bytes under a .png name, WebP at 12 and 13 bytes, an SVG that is a
// page), sizes against ImageMagick's identify, names from the final address
// after a redirect, free names on a second fetch, a header claiming
// 40000 × 40000 or one whose size does not read refused before anything is
// written, a hostile SVG drawn by
// the real headless Chromium engine without its script running or its
// outside picture loading, and an import that does not take the copy.

#include "agent/tools/tools_graphics_assets.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/web_test_hosts.hpp"
#include "app/html_engine_host.hpp"
#include "runtime/runtime.hpp"
#include "src/commands/project/project_window_fixture.hpp"
#include "support/fake_shell.hpp"
#include "support/loopback_http_server.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "tavik-html-engine/engine.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"
#include "utils/png_decode.hpp"
#include "utils/url.hpp"

namespace tavik::commands::agent_tools::tools_graphics_assets {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using project::window_testing::ProjectWindowTest;
using project::window_testing::read_file;

constexpr const char* kFetchStandInHost = "pics.test";

// The picture ffmpeg makes of a test pattern at that size.
std::string fetch_made_picture(const fs::path& dir, const std::string& file, const std::string& size,
                         const std::string& codec = "") {
    const fs::path path = dir / file;
    EXPECT_TRUE(test::make_media_with_ffmpeg(
        path, "-f lavfi -i testsrc2=size=" + size + " -frames:v 1 " + codec + " -update 1"))
        << file;
    return read_file(path);
}

// ImageMagick's "width height" of a file.
std::string fetch_identified(const fs::path& path) {
    auto out = test::shell_output("identify -format '%w %h' " + test::shell_quote(path.string()) + " 2>/dev/null");
    return out ? *out : "";
}

class FetchImageTool : public ProjectWindowTest {
protected:
    // The engine draws the SVGs; it is started once for the suite and
    // writes its pages into a cache folder of the suite's own.
    static void SetUpTestSuite() {
        dir_ = new test::ScratchDir("fetch-image-engine");
        fs::create_directories(dir_->path() / "cache");
        if (const char* value = std::getenv("XDG_CACHE_HOME")) cache_before_ = value;
        ::setenv("XDG_CACHE_HOME", (dir_->path() / "cache").c_str(), 1);
        shell_ = &test::FakeShell::make();
        html_engine_host::install(*shell_, {.data_base = [] { return Result<fs::path>(dir_->path()); }});
        // The bin's import probes pictures through MLT.
        runtime_ = new std::shared_ptr<mlt::MltRuntime>(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
    }
    // A running engine at exit aborts: it stops however the suite ends.
    static void TearDownTestSuite() {
        if (shell_ != nullptr) html_engine_host::shutdown(*shell_);
        if (cache_before_) {
            ::setenv("XDG_CACHE_HOME", cache_before_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CACHE_HOME");
        }
        delete runtime_;
        runtime_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }

    void SetUp() override {
        open_window({});
        app_.managed().manage(*runtime_);
    }

    std::string address(std::string_view path) const {
        return "http://" + std::string(kFetchStandInHost) + ":" + std::to_string(server_.port()) + std::string(path);
    }
    void serve(std::string path, std::string body, std::string type = "application/octet-stream") {
        test::HttpReply reply;
        reply.body = std::move(body);
        reply.content_type = std::move(type);
        server_.get(std::move(path), std::move(reply));
    }
    Result<Json> fetch(std::string_view path, std::optional<std::string> name = std::nullopt,
                       tools_graphics::BinImport import = {}) {
        FetchServices services;
        web::apply_loopback_test_hosts(services.request, kFetchStandInHost);
        services.import = std::move(import);
        auto text = runtime::block_on(fetch_image(app_, state_, address(path), std::move(name), std::move(services)));
        if (!text) return std::unexpected(std::move(text.error()));
        return Json::parse(*text);
    }
    std::string refusal(std::string_view path) {
        auto got = fetch(path);
        EXPECT_FALSE(got) << path << ": " << (got ? got->dump() : "");
        return got ? "" : got.error().to_string();
    }
    fs::path assets() const { return root_ / "Graphics" / "assets"; }

    test::LoopbackHttpServer server_;
    static inline test::ScratchDir* dir_ = nullptr;
    static inline test::FakeShell* shell_ = nullptr;
    static inline std::shared_ptr<mlt::MltRuntime>* runtime_ = nullptr;
    static inline std::optional<std::string> cache_before_;
};

TEST_F(FetchImageTool, KindsByContentSizesFromHeadersAndFreeNames) {
    const fs::path made = scratch_.path() / "made";
    fs::create_directories(made);
    const std::string jpeg = fetch_made_picture(made, "a.jpg", "96x64");
    const std::string png = fetch_made_picture(made, "b.png", "80x40");
    const std::string gif = fetch_made_picture(made, "c.gif", "50x30");
    const std::string webp = fetch_made_picture(made, "d.webp", "70x20", "-c:v libwebp");
    serve("/photo.png", jpeg);  // JPEG bytes under a PNG name
    serve("/logo.gif", gif);
    serve("/shot.webp", webp);
    serve("/img/my_logo v2.final.png", png);  // the stand-in routes decoded paths
    server_.get("/go", test::HttpReply::redirect(address("/img/my_logo%20v2.final.png")));
    serve("/pics/", png);

    struct Case {
        std::string path;
        std::optional<std::string> name;
        std::string kept;  // the file in Graphics/assets
        std::string format;
        fs::path made;     // identify's oracle
    };
    const std::vector<Case> cases = {
        {"/photo.png", std::nullopt, "photo.jpg", "jpg", made / "a.jpg"},
        {"/logo.gif", std::nullopt, "logo.gif", "gif", made / "c.gif"},
        {"/shot.webp", std::nullopt, "shot.webp", "webp", made / "d.webp"},
        // After the redirect: the final address's last segment, before its
        // last dot, escapes and underscores decoded.
        {"/go", std::nullopt, "my logo v2.final.png", "png", made / "b.png"},
        {"/go", std::nullopt, "my logo v2.final 2.png", "png", made / "b.png"},
        // A name is used whole; its dot is no extension.
        {"/go", "Brand.mark", "Brand.mark.png", "png", made / "b.png"},
        // A path ending in a slash gives an empty base name.
        {"/pics/", std::nullopt, "Graphic.png", "png", made / "b.png"},
    };
    for (const Case& c : cases) {
        const auto got = fetch(c.path, c.name);
        ASSERT_TRUE(got) << c.path << ": " << got.error().to_string();
        const fs::path kept = assets() / c.kept;
        EXPECT_EQ((*got)["path"], kept.string()) << c.path;
        EXPECT_EQ((*got)["format"], c.format) << c.path;
        EXPECT_EQ(read_file(kept), read_file(c.made)) << "kept unchanged: " << c.path;
        std::ostringstream size;
        size << (*got)["width"] << " " << (*got)["height"];
        EXPECT_EQ(size.str(), fetch_identified(c.made)) << c.path;
        EXPECT_TRUE((*got)["media_id"].is_string()) << *got;
        EXPECT_TRUE((*got)["bin_error"].is_null()) << *got;
    }
    // The file URL escapes what a URL cannot carry as it is.
    const auto again = fetch("/go");
    ASSERT_TRUE(again);
    const std::string url = (*again)["file_url"];
    EXPECT_TRUE(url.starts_with("file:///")) << url;
    EXPECT_TRUE(url.ends_with("/Graphics/assets/my%20logo%20v2.final%203.png")) << url;
    auto back = utils::parse_url(url);
    ASSERT_TRUE(back);
    EXPECT_EQ(utils::file_url_to_path(*back), assets() / "my logo v2.final 3.png");

    // Each bin copy is its own media item, numbered in its own folder.
    const types::ProjectState after = project();
    EXPECT_EQ(after.media_items.size(), cases.size() + 1);
    EXPECT_TRUE(fs::exists(root_ / tools_graphics::kWebImagesFolder / "my logo v2.final 2.png"));
}

TEST_F(FetchImageTool, EdgeBytesPagesAndRefusals) {
    std::string big_png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
    for (std::uint32_t side : {40000u, 40000u}) {
        for (int shift : {24, 16, 8, 0}) big_png.push_back(static_cast<char>((side >> shift) & 0xFF));
    }
    big_png += std::string("\x08\x06\0\0\0", 5) + std::string(4, '\0');
    serve("/huge.png", big_png);
    serve("/three.jpg", "\xFF\xD8\xFF");
    serve("/twelve.webp", "RIFF\x04\0\0\0WEBP");
    serve("/thirteen.webp", std::string("RIFF\x05\0\0\0WEBPV", 13));
    serve("/page.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg><html><body><img src=\"/a.png\" alt=\" A \">"
                       "<img src=\"http://127.0.0.1/private.png\"></body></html>");
    serve("/late.svg", std::string(2048, ' ') + "<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>");
    serve("/notes.txt", "just words");

    // A header past the pixel bound: refused, nothing written.
    const std::string huge = refusal("/huge.png");
    EXPECT_EQ(huge, "Agent tool rejected: " + address("/huge.png") +
                        " claims 40000 × 40000 pixels, more than a graphic can show");
    EXPECT_FALSE(fs::exists(assets() / "huge.png"));

    // Exactly FF D8 FF is a JPEG, one without a readable size: it cannot be
    // held to the bound, so it is refused and nothing is written.
    EXPECT_EQ(refusal("/three.jpg"), "Agent tool rejected: " + address("/three.jpg") +
                                         " is a jpg picture whose size cannot be read from its header");
    EXPECT_FALSE(fs::exists(assets() / "three.jpg"));

    // 12 bytes are no WebP; 13 are (and are refused for their size).
    EXPECT_EQ(refusal("/twelve.webp"),
              "Agent tool rejected: " + address("/twelve.webp") + " is neither a picture (png, jpg, webp, gif, svg) nor a page");
    EXPECT_EQ(refusal("/thirteen.webp"), "Agent tool rejected: " + address("/thirteen.webp") +
                                             " is a webp picture whose size cannot be read from its header");
    EXPECT_FALSE(fs::exists(assets() / "thirteen.webp"));
    EXPECT_TRUE(project().media_items.empty());

    // An SVG whose first 2,048 bytes hold "<html" is a page: nothing kept,
    // its pictures listed absolute and public only.
    const auto page = fetch("/page.svg");
    ASSERT_TRUE(page) << page.error().to_string();
    EXPECT_EQ(*page, Json({{"page", address("/page.svg")}, {"images", {{{"url", address("/a.png")}, {"alt", "A"}}}}}));
    EXPECT_FALSE(fs::exists(assets() / "page.svg"));
    EXPECT_EQ(refusal("/late.svg"), "Agent tool rejected: " + address("/late.svg") +
                                        " is neither a picture (png, jpg, webp, gif, svg) nor a page");
    EXPECT_EQ(refusal("/notes.txt"), "Agent tool rejected: " + address("/notes.txt") +
                                         " is neither a picture (png, jpg, webp, gif, svg) nor a page");
    EXPECT_TRUE(refusal("/missing.png").starts_with("Agent tool rejected: web request returned HTTP 404"));
}

// A JPEG with one stray byte before its frame header claiming 40000 × 40000:
// the header reader gives up there, but the bin's picture decoder skips the
// byte and would allocate the whole claimed frame (some 4.8 GB) for a file
// of a few kilobytes. It is refused before anything is written.
TEST_F(FetchImageTool, APictureWhoseSizeDoesNotReadIsRefusedBeforeTheBin) {
    const fs::path made = scratch_.path() / "made";
    fs::create_directories(made);
    std::string jpeg = fetch_made_picture(made, "s.jpg", "64x48");
    std::size_t at = 2;
    bool patched = false;
    while (at + 9 <= jpeg.size() && static_cast<unsigned char>(jpeg[at]) == 0xFF) {
        const auto marker = static_cast<unsigned char>(jpeg[at + 1]);
        const std::size_t length = (static_cast<unsigned char>(jpeg[at + 2]) << 8) | static_cast<unsigned char>(jpeg[at + 3]);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            for (std::size_t k : {at + 5, at + 7}) {
                jpeg[k] = static_cast<char>(40000 >> 8);
                jpeg[k + 1] = static_cast<char>(40000 & 0xFF);
            }
            jpeg.insert(at, 1, '\0');
            patched = true;
            break;
        }
        at += 2 + length;
    }
    ASSERT_TRUE(patched);
    serve("/stray.jpg", jpeg);
    EXPECT_EQ(refusal("/stray.jpg"), "Agent tool rejected: " + address("/stray.jpg") +
                                         " is a jpg picture whose size cannot be read from its header");
    EXPECT_FALSE(fs::exists(assets() / "stray.jpg"));
    EXPECT_FALSE(fs::exists(root_ / tools_graphics::kWebImagesFolder / "stray.jpg"));
    EXPECT_TRUE(project().media_items.empty());
}

// Fetches under one name at the same time each keep a file of their own:
// none writes over a picture another has just answered.
TEST_F(FetchImageTool, FetchesOfOneNameAtOnceKeepTheirOwnFiles) {
    const fs::path made = scratch_.path() / "made";
    fs::create_directories(made);
    constexpr int kAtOnce = 4;
    std::vector<std::string> bodies;
    for (int i = 0; i < kAtOnce; ++i) {
        bodies.push_back(fetch_made_picture(made, "p" + std::to_string(i) + ".png", std::to_string(20 + i) + "x16"));
        serve("/p" + std::to_string(i) + ".png", bodies.back());
    }
    const tools_graphics::BinImport takes_nothing = [](std::vector<std::string>, std::string, std::string)
        -> runtime::Task<Result<std::string>> { co_return std::string(R"({"imported":[]})"); };
    std::vector<Result<Json>> got(kAtOnce, std::unexpected(TavikError::internal("not run")));
    std::vector<std::thread> callers;
    for (int i = 0; i < kAtOnce; ++i) {
        callers.emplace_back([&, i] { got[i] = fetch("/p" + std::to_string(i) + ".png", "logo", takes_nothing); });
    }
    for (std::thread& caller : callers) caller.join();
    std::set<std::string> paths;
    for (int i = 0; i < kAtOnce; ++i) {
        ASSERT_TRUE(got[i]) << i << ": " << got[i].error().to_string();
        const std::string path = (*got[i])["path"];
        paths.insert(path);
        EXPECT_EQ(read_file(path), bodies[i]) << path;
    }
    EXPECT_EQ(paths.size(), std::size_t{kAtOnce});
    EXPECT_TRUE(paths.contains((assets() / "logo.png").string()));
    EXPECT_TRUE(paths.contains((assets() / "logo 4.png").string()));
}

TEST_F(FetchImageTool, AnImportThatTakesNothingKeepsThePicture) {
    const fs::path made = scratch_.path() / "made";
    fs::create_directories(made);
    serve("/keep.png", fetch_made_picture(made, "k.png", "16x16"));
    const tools_graphics::BinImport takes_nothing = [](std::vector<std::string>, std::string, std::string)
        -> runtime::Task<Result<std::string>> { co_return std::string(R"({"imported":[]})"); };
    const auto got = fetch("/keep.png", std::nullopt, takes_nothing);
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_TRUE((*got)["media_id"].is_null());
    EXPECT_EQ((*got)["bin_error"], "the bin did not take the picture");
    EXPECT_TRUE(fs::exists(assets() / "keep.png"));
    EXPECT_TRUE(project().media_items.empty());
}

TEST_F(FetchImageTool, AHostileSvgIsDrawnWithoutItsScriptOrOutsidePicture) {
    ASSERT_TRUE(html_engine::is_initialized());
    // Were the script to run, the square would turn red and the stand-in
    // would hear from it; were the outside picture loaded, likewise.
    const std::string spy = "http://127.0.0.1:" + std::to_string(server_.port());
    serve("/spy.png", "", "image/png");
    serve("/badge.svg",
          "<?xml version=\"1.0\"?><svg xmlns=\"http://www.w3.org/2000/svg\" "
          "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"200\" height=\"100\">"
          "<rect id=\"r\" width=\"200\" height=\"100\" fill=\"#00ff00\"/>"
          "<image href=\"" + spy + "/spy.png\" xlink:href=\"" + spy + "/spy.png\" width=\"50\" height=\"50\"/>"
          "<script>document.getElementById('r').setAttribute('fill','#ff0000');"
          "fetch('" + spy + "/script');new Image().src='" + spy + "/script';</script></svg>",
          "image/svg+xml");
    const auto got = fetch("/badge.svg");
    ASSERT_TRUE(got) << got.error().to_string();
    EXPECT_EQ((*got)["format"], "svg");
    EXPECT_TRUE((*got)["width"].is_null());
    EXPECT_TRUE((*got)["height"].is_null());
    EXPECT_TRUE((*got)["media_id"].is_string()) << *got;
    EXPECT_TRUE((*got)["bin_error"].is_null()) << *got;
    EXPECT_EQ(read_file(assets() / "badge.svg").substr(0, 5), "<?xml");
    EXPECT_EQ(server_.hits("/spy.png"), 0u);
    EXPECT_EQ(server_.hits("/script"), 0u);

    // The bin copy: the drawn square cropped to itself, green.
    const fs::path copy = root_ / tools_graphics::kWebImagesFolder / "badge.png";
    EXPECT_EQ(fetch_identified(copy), "200 100");
    const std::string bytes = read_file(copy);
    auto picture =
        utils::decode_png_rgba(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 1 << 20);
    ASSERT_TRUE(picture) << picture.error();
    const std::uint8_t* middle = picture->rgba.data() + (std::size_t(50) * picture->width + 100) * 4;
    EXPECT_EQ((std::vector<int>{middle[0], middle[1], middle[2], middle[3]}), (std::vector<int>{0, 255, 0, 255}));
    // The temporary page and its folder are gone.
    const fs::path pages = dir_->path() / "cache" / "tavik" / "svg-pages";
    ASSERT_TRUE(fs::is_directory(pages));
    EXPECT_EQ((fs::status(pages).permissions() & fs::perms::all), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(pages));
}

TEST_F(FetchImageTool, TheDispatcherRefusesBeforeFetching) {
    serve("/x.png", "\x89PNG");
    const auto run = [&](const Json& args) {
        return runtime::block_on(dispatch_tool(ToolCall{"fetch_image", args.dump(), &app_, state_, {}}));
    };
    const ToolOutcome missing = run({{"name", "x"}});
    EXPECT_TRUE(missing.is_error);
    EXPECT_TRUE(Json::parse(missing.result)["error"].get<std::string>().starts_with(
        "invalid args for fetch_image: missing field `url`"))
        << missing.result;
    const ToolOutcome loopback = run({{"url", server_.url("/x.png")}});
    EXPECT_TRUE(loopback.is_error);
    EXPECT_NE(loopback.result.find("private or reserved targets are not allowed"), std::string::npos)
        << loopback.result;
    const ToolOutcome scheme = run({{"url", "file:///etc/passwd"}});
    EXPECT_TRUE(scheme.is_error);
    EXPECT_EQ(server_.hits("/x.png"), 0u);
    EXPECT_FALSE(fs::exists(assets()));
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_graphics_assets
