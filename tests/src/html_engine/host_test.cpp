#include "html_engine/host.hpp"

#include <cstdlib>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "fonts/html.hpp"
#include "html_engine/captions.hpp"
#include "src/fonts/font_fixtures.hpp"

namespace tavik::html_engine {
namespace {

namespace fs = std::filesystem;

// Page work off the main thread, as the engine demands.
template <typename F>
auto off_main(F work) {
    return std::async(std::launch::async, std::move(work)).get();
}

class HtmlEngineHost : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("tavik-engine-" + std::to_string(::getpid()));
        fs::create_directories(root_ / "runtime");
        fs::permissions(root_ / "runtime", fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        page_ = root_ / "a page.html";
        std::ofstream(page_) << "<!doctype html><meta charset=\"utf-8\">";
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
    fs::path page_;
};

TEST_F(HtmlEngineHost, FileUrls) {
    EXPECT_EQ(file_url(page_), "file://" + fs::canonical(root_).string() + "/a%20page.html");
    EXPECT_EQ(file_url("/nowhere/x\xff.html"), "file:///nowhere/x%EF%BF%BD.html");
}

TEST_F(HtmlEngineHost, RefusesTheMainThreadAndAMissingProgram) {
    auto on_main = Composition::open(file_url(page_), 256, 64);
    ASSERT_FALSE(on_main);
    EXPECT_NE(on_main.error().message.find("main thread"), std::string::npos);

    set_browser_program(root_ / "no-such-browser");
    auto missing = off_main([&] { return Composition::open(file_url(page_), 256, 64); });
    EXPECT_FALSE(missing);
    set_browser_program({});
}

TEST_F(HtmlEngineHost, EvaluatesAwaitsAndTimesOut) {
    off_main([&] {
        auto page = Composition::open(file_url(page_), 256, 64);
        ASSERT_TRUE(page) << page.error().message;
        EXPECT_EQ(page->evaluate("[innerWidth, innerHeight, devicePixelRatio]", std::chrono::seconds(10)),
                  "[256,64,1]");
        EXPECT_EQ(page->evaluate("new Promise(r => setTimeout(() => r({a: 'x'}), 10))", std::chrono::seconds(10)),
                  R"({"a":"x"})");
        EXPECT_FALSE(page->evaluate("Promise.reject(new Error('no'))", std::chrono::seconds(10)));
        EXPECT_FALSE(page->evaluate("new Promise(() => {})", std::chrono::milliseconds(300)));
        EXPECT_TRUE(wait_for_fonts(*page));  // no loading script: nothing to wait for
    });
    // No profile folder outlives its page.
    EXPECT_TRUE(fs::is_empty(root_ / "runtime" / "tavik" / "html-engine"));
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
        ASSERT_TRUE(composition) << composition.error().message;
        EXPECT_TRUE(wait_for_fonts(*composition));
        EXPECT_EQ(composition->evaluate("document.fonts.size", std::chrono::seconds(10)),
                  std::to_string(sources.size()));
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
