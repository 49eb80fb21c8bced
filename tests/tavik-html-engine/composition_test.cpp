// Compositions on the real headless Chromium.
#include "tavik-html-engine/composition.hpp"

#include <algorithm>
#include <thread>
#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "engine_environment.hpp"
#include "support/html_fixture_pages.hpp"
#include "tavik-html-engine/engine.hpp"
#include "tavik-html-engine/requests.hpp"
#include "tavik-html-engine/state.hpp"

namespace tavik::html_engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::off_main;
using testing::url_of;
using testing::write_page;

std::array<std::uint8_t, 4> pixel(const Frame& frame, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (std::size_t(y) * frame.width + x) * 4;
    return {frame.pixels[at], frame.pixels[at + 1], frame.pixels[at + 2], frame.pixels[at + 3]};
}

constexpr std::array<std::uint8_t, 4> kRed{0, 0, 255, 255};
constexpr std::array<std::uint8_t, 4> kClear{0, 0, 0, 0};

Composition open_ok(const fs::path& page, std::uint32_t w, std::uint32_t h, RequestFilter filter = nullptr,
                    double scale = 1.0) {
    auto opened = Composition::open_scaled(url_of(page), w, h, std::move(filter), scale);
    if (!opened) {
        ADD_FAILURE() << opened.error().to_string();
        std::abort();
    }
    return std::move(*opened);
}

TEST(Compositions, FramesAreTheStateAtTheirTimeInAnyOrder) {
    const auto page = write_page("moving.html", test::kMovingBoxPage);
    off_main([&] {
        const std::vector<double> times = {0.9, 0.0, 0.5, 0.25, 0.5};
        std::map<double, std::vector<std::uint8_t>> first;
        {
            Composition composition = open_ok(page, 200, 100);
            for (const double t : times) {
                auto frame = composition.frame_at(t, 5s);
                ASSERT_TRUE(frame) << frame.error().to_string();
                EXPECT_EQ(frame->width, 200u);
                EXPECT_EQ(frame->height, 100u);
                EXPECT_EQ(frame->time, t);
                ASSERT_EQ(frame->pixels.size(), 200u * 100 * 4);
                const auto left = std::uint32_t(100 * t);
                EXPECT_EQ(pixel(*frame, left + 5, 5), kRed) << "t=" << t;
                EXPECT_EQ(pixel(*frame, left + 15, 5), kClear) << "t=" << t;
                if (left >= 5) {
                    EXPECT_EQ(pixel(*frame, left - 5, 5), kClear) << "t=" << t;
                }
                EXPECT_EQ(pixel(*frame, left + 5, 50), kClear) << "t=" << t;
                if (auto [it, fresh] = first.emplace(t, frame->pixels); !fresh) {
                    EXPECT_EQ(it->second, frame->pixels);
                }
            }
        }
        // A second, independent page asked in the reverse order paints the same.
        Composition again = open_ok(page, 200, 100);
        for (auto it = times.rbegin(); it != times.rend(); ++it) {
            auto frame = again.frame_at(*it, 5s);
            ASSERT_TRUE(frame) << frame.error().to_string();
            EXPECT_EQ(frame->pixels, first.at(*it)) << "t=" << *it;
        }
    });
}

TEST(Compositions, SeededRandomPagesRepeatThemselves) {
    // The page's clock hook reseeds its generator from the time, as the
    // sandbox's prelude does, and places a box by the next random number.
    const auto page = write_page("random.html", R"(<!doctype html><body style="margin:0">
<div id="b" style="position:absolute;top:0;left:0;width:4px;height:4px;background:#0f0"></div>
<script>
let seed = 1;
Math.random = () => {
  seed = (seed + 0x6D2B79F5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
window.__tavikTime = (ms) => {
  seed = (Math.round(ms) ^ 0x5BD1E995) | 0;
  document.getElementById('b').style.left = Math.floor(Math.random() * 180) + 'px';
};
</script></body>)");
    off_main([&] {
        Composition a = open_ok(page, 200, 50);
        Composition b = open_ok(page, 200, 50);
        std::set<std::vector<std::uint8_t>> distinct;
        for (const double t : {0.3, 0.7, 1.1}) {
            auto fa = a.frame_at(t, 5s);
            auto fb = b.frame_at(t, 5s);
            ASSERT_TRUE(fa && fb);
            EXPECT_EQ(fa->pixels, fb->pixels) << "t=" << t;
            distinct.insert(fa->pixels);
        }
        EXPECT_EQ(distinct.size(), 3u);
    });
}

TEST(Compositions, APaintForASupersededRequestIsNeverReturned) {
    const auto page = write_page("moving_superseded.html", test::kMovingBoxPage);
    off_main([&] {
        Composition composition = open_ok(page, 200, 100);
        for (int round = 0; round < 5; ++round) {
            // The first request gives up at once; its paint may still come.
            auto gone = composition.frame_at(0.1, 1ns);
            ASSERT_FALSE(gone);
            EXPECT_EQ(gone.error(), EngineError::frame_timed_out());
            auto frame = composition.frame_at(0.8, 5s);
            ASSERT_TRUE(frame) << frame.error().to_string();
            EXPECT_EQ(frame->time, 0.8);
            EXPECT_EQ(pixel(*frame, 85, 5), kRed);
            EXPECT_EQ(pixel(*frame, 15, 5), kClear);
        }
        EXPECT_FALSE(composition.is_closed());
    });
}

TEST(Compositions, TheDeviceScaleSetsTheFrameSize) {
    const auto page = write_page("moving_scaled.html", test::kMovingBoxPage);
    off_main([&] {
        Composition composition = open_ok(page, 200, 100, nullptr, 2.0);
        auto big = composition.frame_at(0.5, 5s);
        ASSERT_TRUE(big) << big.error().to_string();
        EXPECT_EQ(big->width, 400u);
        EXPECT_EQ(big->height, 200u);
        EXPECT_EQ(pixel(*big, 110, 10), kRed);
        EXPECT_EQ(composition.set_scale(1.0), 2.0);
        auto small = composition.frame_at(0.5, 5s);
        ASSERT_TRUE(small) << small.error().to_string();
        EXPECT_EQ(small->width, 200u);
        EXPECT_EQ(small->height, 100u);
        EXPECT_EQ(pixel(*small, 55, 5), kRed);
    });
}

TEST(Compositions, EvaluationsAnswerJson) {
    const auto page = write_page("plain.html", "<!doctype html><title>plain</title>");
    off_main([&] {
        Composition composition = open_ok(page, 256, 64);
        struct Case {
            std::string script;
            std::string answer;
        };
        const Case cases[] = {
            {"[innerWidth, innerHeight, devicePixelRatio]", "[256,72,1]"},
            {"new Promise(r => setTimeout(() => r({a: 'x'}), 10))", R"({"a":"x"})"},
            {"document.title", R"("plain")"},
            {"undefined", "null"},
            {"Promise.reject(new Error('no'))", "null"},
            {"(() => { throw new Error('no'); })()", "null"},
            {"this is not a script", "null"},
            // Nobody answers a dialog: it must not stall the page.
            {"(alert('hello'), confirm('sure?'))", "false"},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(composition.evaluate(c.script, 5s), c.answer) << c.script;
        }
        auto late = composition.evaluate("new Promise(() => {})", 200ms);
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error(), EngineError::frame_timed_out());
        EXPECT_EQ(composition.evaluate("1 + 1", 5s), "2");
    });
}

TEST(Compositions, MainThreadCallsAnswerAtOnce) {
    const auto page = write_page("main_thread.html", "<!doctype html>");
    auto composition = off_main([&] { return Composition::open(url_of(page), 64, 64); });
    ASSERT_TRUE(composition) << composition.error().to_string();
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Composition::open(url_of(page), 64, 64).error(), EngineError::main_thread());
    EXPECT_EQ(composition->frame_at(0.0, 10s).error(), EngineError::main_thread());
    EXPECT_EQ(composition->evaluate("1", 10s).error(), EngineError::main_thread());
    EXPECT_EQ(composition->audit_at(0.0, 10s).error(), EngineError::main_thread());
    EXPECT_EQ(composition->print_pdf(testing::scratch() / "never.pdf", 10s).error(), EngineError::main_thread());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    EXPECT_FALSE(fs::exists(testing::scratch() / "never.pdf"));
}

TEST(Compositions, AReadinessRejectionClosesThePageWithItsError) {
    const auto page = write_page("rejecting.html", R"(<!doctype html><script>
window.__tavikReady = new Promise((_, reject) => setTimeout(() => reject(new Error('fonts are gone')), 50));
</script>)");
    off_main([&] {
        Composition composition = open_ok(page, 200, 50);
        auto frame = composition.frame_at(0.0, 5s);
        ASSERT_FALSE(frame);
        EXPECT_EQ(frame.error().kind(), EngineError::Kind::PageFailed);
        EXPECT_NE(frame.error().to_string().find("fonts are gone"), std::string::npos) << frame.error().to_string();
        EXPECT_TRUE(composition.is_closed());
        EXPECT_TRUE(composition.is_hung());
        ASSERT_TRUE(composition.failure());
        // Every later request fails at once with the same error.
        EXPECT_EQ(composition.frame_at(0.5, 5s).error(), frame.error());
        EXPECT_EQ(composition.evaluate("1", 5s).error(), frame.error());
    });
}

TEST(Compositions, AFrameWaitsForThePagesReadiness) {
    // The page is ready 300 ms after it loaded; it said so with a pending line.
    const auto page = write_page("ready_later.html", std::string(R"(<!doctype html><script>
window.__tavikReady = new Promise(resolve => setTimeout(resolve, 300));
</script>)") + test::kMovingBoxPage);
    off_main([&] {
        Composition composition = open_ok(page, 200, 100);
        auto frame = composition.frame_at(0.5, 5s);
        ASSERT_TRUE(frame) << frame.error().to_string();
        EXPECT_EQ(pixel(*frame, 55, 5), kRed);
        EXPECT_EQ(composition.audit_at(0.5, 5s).value_or("?").front(), '[');
    });
}

TEST(Compositions, APageThatCrashesOrIsDroppedIsClosed) {
    const auto page = write_page("crashing.html", "<!doctype html>");
    off_main([&] {
        // The browser's own list of pages, asked for the dropped page by its target: a count
        // of pages would also see an earlier test's page still closing.
        const auto has_page = [](const std::string& target_id) {
            auto targets = running_browser()->client().call("Target.getTargets", Json::object(), "", 5s);
            return targets && std::ranges::any_of((*targets)["targetInfos"], [&](const Json& t) {
                       return t["type"] == "page" && t["targetId"] == target_id;
                   });
        };
        std::string dropped_target;
        {
            Composition dropped = open_ok(page, 200, 50);
            {
                const std::scoped_lock lock(dropped.shared()->mutex);
                dropped_target = dropped.shared()->target_id;
            }
            ASSERT_FALSE(dropped_target.empty());
            EXPECT_TRUE(has_page(dropped_target));
        }
        for (int i = 0; i < 100 && has_page(dropped_target); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(has_page(dropped_target));

        Composition composition = open_ok(page, 200, 50);
        ASSERT_TRUE(composition.frame_at(0.0, 5s));
        post(*running_browser(), *composition.shared(), "Page.crash", Json::object());
        for (int i = 0; i < 250 && !composition.is_closed(); ++i) std::this_thread::sleep_for(20ms);
        EXPECT_TRUE(composition.is_closed());
        EXPECT_FALSE(composition.is_hung());
        EXPECT_EQ(composition.frame_at(0.0, 5s).error(), EngineError::closed());
    });
}

TEST(Compositions, PagesThatCannotLoadAreNotOpened) {
    off_main([&] {
        auto missing = Composition::open("file://" + (testing::scratch() / "no-such-page.html").string(), 64, 64);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().kind(), EngineError::Kind::PageFailed);
        EXPECT_NE(missing.error().to_string().find("ERR_FILE_NOT_FOUND"), std::string::npos);
    });
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
        ::pclose(pipe);
    }
    return out;
}

TEST(Documents, PrintToAnA4PdfWithoutTheRuntime) {
    const auto page = write_page("letter.html", R"(<!doctype html><body style="background:#eef">
<h1>A letter</h1><p>Two pages.</p><p style="break-before: page">The second.</p></body>)");
    const fs::path out_dir = testing::scratch() / "pdf";
    fs::create_directories(out_dir);
    const fs::path pdf = out_dir / "letter.pdf";
    off_main([&] {
        auto document = Composition::open_document(url_of(page), nullptr);
        ASSERT_TRUE(document) << document.error().to_string();
        EXPECT_EQ(document->evaluate("[innerWidth, typeof window.__tavik]", 5s), R"([794,"undefined"])");
        auto printed = document->print_pdf(pdf, 20s);
        ASSERT_TRUE(printed) << printed.error().to_string();
    });
    const std::string info = run("pdfinfo '" + pdf.string() + "' 2>&1");
    std::istringstream lines(info);
    std::map<std::string, std::string> fields;
    for (std::string line; std::getline(lines, line);) {
        if (const auto colon = line.find(':'); colon != std::string::npos) {
            fields[line.substr(0, colon)] = line.substr(line.find_first_not_of(' ', colon + 1));
        }
    }
    EXPECT_EQ(fields["Pages"], "2") << info;
    // 595 × 842 points, give or take the browser's rounding to whole pixels.
    double width = 0, height = 0;
    ASSERT_EQ(std::sscanf(fields["Page size"].c_str(), "%lf x %lf", &width, &height), 2) << info;
    EXPECT_NEAR(width, 595.3, 1.0);
    EXPECT_NEAR(height, 841.9, 1.0);
    // Written whole and in place: nothing else is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(out_dir), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace tavik::html_engine
