#include "html_engine/host.hpp"

#include <cstdlib>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "fonts/html.hpp"
#include "html_engine/captions.hpp"
#include "src/fonts/font_fixtures.hpp"
#include "tavik-html-engine/engine.hpp"

namespace tavik::html_engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using html_composition_frames::FrameRenderError;

// Page work off the main thread, as the engine demands.
template <typename F>
auto off_main(F work) {
    return std::async(std::launch::async, std::move(work)).get();
}

TEST(HtmlEngineHostConversions, FileUrlsAreTheCanonicalPathAfterThreeSlashes) {
    const fs::path root = fs::temp_directory_path() / ("tavik-file-url-" + std::to_string(::getpid()));
    fs::create_directories(root / "real");
    fs::create_directory_symlink(root / "real", root / "link");
    std::ofstream(root / "real" / "a page.html") << "x";
    const std::string canonical = fs::canonical(root).string();
    struct Case {
        fs::path path;
        std::string url;
    };
    const Case cases[] = {
        // Links resolved; four slashes after "file:" for an absolute path.
        {root / "link" / "a page.html", "file:///" + canonical + "/real/a page.html"},
        {"/nowhere/x\xff.html", "file:////nowhere/x\xEF\xBF\xBD.html"},
        // These would end the path or start an escape.
        {"/nowhere/50%#1?.html", "file:////nowhere/50%25%231%3F.html"},
        {"C:\\x\\y.html", "file:///C:/x/y.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(file_url(c.path), c.url) << c.path;
    fs::remove_all(root);
}

TEST(HtmlEngineHostConversions, EngineErrorsBecomeRenderErrors) {
    struct Case {
        EngineError error;
        std::chrono::nanoseconds timeout;
        FrameRenderError expected;
        std::string message;
    };
    const Case cases[] = {
        {EngineError::not_initialized(), 2s, FrameRenderError::not_running(), "the HTML engine is not running"},
        {EngineError::frame_timed_out(), 2500ms, FrameRenderError::timed_out(2500),
         "HTML frame paint timed out after 2500 ms"},
        {EngineError::frame_timed_out(), 1999999us, FrameRenderError::timed_out(1999),
         "HTML frame paint timed out after 1999 ms"},
        {EngineError::page_failed("boom"), 2s, FrameRenderError::failed("the page cannot draw: boom"),
         "the page cannot draw: boom"},
        {EngineError::closed(), 2s, FrameRenderError::failed("the composition was closed"),
         "the composition was closed"},
    };
    for (const auto& c : cases) {
        const FrameRenderError converted = engine_error(c.error, c.timeout);
        EXPECT_EQ(converted, c.expected) << c.error.debug();
        EXPECT_EQ(converted.message(), c.message);
    }
}

TEST(HtmlEngineHostConversions, WithoutTheEngineNothingOpens) {
    ASSERT_FALSE(is_initialized());
    auto opened = off_main([] { return Composition::open("about:blank", 256, 64); });
    ASSERT_FALSE(opened);
    EXPECT_EQ(engine_error(opened.error(), 2s), FrameRenderError::not_running());
}

// A running engine for each test, started after the test's environment is
// set (the browser inherits it) and shut down after it.
class HtmlEngineHost : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("tavik-engine-" + std::to_string(::getpid()));
        fs::create_directories(root_);
        page_ = root_ / "a page.html";
        std::ofstream(page_) << "<!doctype html><meta charset=\"utf-8\">";
        auto started = initialize({.root_cache_path = root_ / "launch"});
        ASSERT_TRUE(started) << started.error().to_string();
    }
    void TearDown() override {
        shutdown();
        fs::remove_all(root_);
    }
    fs::path root_;
    fs::path page_;
};

TEST_F(HtmlEngineHost, OpensPagesOnTheirFileUrlsAndEvaluates) {
    EXPECT_EQ(Composition::open(file_url(page_), 256, 64).error(), EngineError::main_thread());
    off_main([&] {
        auto page = Composition::open(file_url(page_), 256, 64);
        ASSERT_TRUE(page) << page.error().to_string();
        EXPECT_EQ(page->evaluate("[innerWidth, devicePixelRatio, location.protocol]", 10s), R"([256,1,"file:"])");
        EXPECT_EQ(page->evaluate("new Promise(r => setTimeout(() => r({a: 'x'}), 10))", 10s), R"({"a":"x"})");
        EXPECT_TRUE(wait_for_fonts(*page));  // no loading script: nothing to wait for
    });
}

TEST_F(HtmlEngineHost, LoadsEveryWebFontAsADataUrlFontFace) {
    using fonts::testing::fixture;
    std::vector<fonts::FontSource> sources;
    for (const fs::path& file : {fixture("three.ttc"), fixture("variable.ttf"), fonts::testing::kNotoSansCjk}) {
        const auto bytes = fonts::read_font_file(file);
        ASSERT_TRUE(bytes);
        auto found = fonts::faces(fonts::as_bytes(*bytes));
        if (found.size() > 2) found.resize(2);  // two faces of the large collection suffice
        for (auto& source : fonts::font_sources(found, fonts::as_bytes(*bytes))) sources.push_back(source);
    }
    const auto script = fonts::loading_script(sources);
    ASSERT_TRUE(script);
    const fs::path page = root_ / "fonts.html";
    std::ofstream(page) << "<!doctype html><meta charset=\"utf-8\"><script>" << *script << "</script>";
    off_main([&] {
        auto composition = Composition::open(file_url(page), 256, 64);
        ASSERT_TRUE(composition) << composition.error().to_string();
        EXPECT_TRUE(wait_for_fonts(*composition));
        EXPECT_EQ(composition->evaluate("document.fonts.size", 10s), std::to_string(sources.size()));
    });

    // A face the engine rejects makes the wait fail.
    const fs::path broken = root_ / "broken.html";
    std::ofstream(broken) << "<!doctype html><script>"
                          << *fonts::loading_script({{"Broken", "400", "normal", "url(data:font/ttf;base64,AAAA)"}})
                          << "</script>";
    off_main([&] {
        auto composition = Composition::open(file_url(broken), 256, 64);
        ASSERT_TRUE(composition);
        EXPECT_FALSE(wait_for_fonts(*composition));
    });
}

}  // namespace
}  // namespace tavik::html_engine
