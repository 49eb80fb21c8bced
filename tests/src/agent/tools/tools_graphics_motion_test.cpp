// Motion measures of rendered pictures: the luma scan against Pillow's
// resampling, the graphic's samples through a scripted engine, the moving
// share, the slide search and the stand-still finding.

#include "agent/tools/tools_graphics_motion.hpp"

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/html_engine_host.hpp"
#include "support/fake_shell.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "tavik-html-engine/engine.hpp"

namespace tavik::commands::agent_tools::tools_graphics_motion {
namespace {

using html_composition_frames::FrameRenderError;
using html_composition_frames::FrameResult;
using html_composition_frames::HtmlFrame;

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Pillow's BILINEAR resize (a tent widened with the reduction) of the
// RGB channels, then the Rec. 709 weights, one value per line.
std::vector<double> pillow_luma(const std::filesystem::path& raw, std::uint32_t width, std::uint32_t height,
                                std::uint32_t scan_width, std::uint32_t scan_height) {
    const std::string script =
        "import sys\n"
        "from PIL import Image\n"
        "w, h, sw, sh = map(int, sys.argv[2:6])\n"
        "im = Image.frombytes('RGBA', (w, h), open(sys.argv[1], 'rb').read()).convert('RGB')\n"
        "small = im.resize((sw, sh), Image.BILINEAR)\n"
        "print('\\n'.join(repr(0.2126 * r + 0.7152 * g + 0.0722 * b) for r, g, b in small.getdata()))\n";
    std::ostringstream command;
    command << "/usr/bin/python3 -c " << test::shell_quote(script) << " " << test::shell_quote(raw.string()) << " "
            << width << " " << height << " " << scan_width << " " << scan_height;
    const auto out = test::shell_output(command.str());
    std::vector<double> values;
    if (!out) return values;
    std::istringstream lines(*out);
    for (double value = 0; lines >> value;) values.push_back(value);
    return values;
}

TEST(GraphicsMotionScan, MatchesPillowBilinearWithin709Weights) {
    test::ScratchDir dir("graphics-motion-scan");
    struct Case {
        const char* source;
        std::uint32_t width, height, scan_width, scan_height;
    };
    const Case cases[] = {
        {"testsrc2=size=640x360:rate=10", 640, 360, 96, 54},
        {"testsrc2=size=1280x720:rate=10", 1280, 720, 96, 54},
        {"testsrc2=size=332x200:rate=10", 332, 200, 96, 58},
        {"color=c=0x203040:size=400x400:rate=10,drawbox=x=40+t*400:y=100:w=90:h=60:c=white:t=fill", 400, 400, 96, 96},
        {"testsrc2=size=48x30:rate=10", 48, 30, 96, 60},  // enlarged: the plain tent
    };
    for (const Case& c : cases) {
        const auto raw = dir.path() / "frame.rgba";
        const std::string command = "ffmpeg -v error -y -f lavfi -i " + test::shell_quote(c.source) +
                                    " -ss 0.3 -frames:v 1 -pix_fmt rgba -f rawvideo " +
                                    test::shell_quote(raw.string());
        ASSERT_TRUE(test::shell_output(command)) << c.source;
        const auto rgba = read_bytes(raw);
        ASSERT_EQ(rgba.size(), std::size_t(c.width) * c.height * 4) << c.source;

        const LumaScan scan = scan_luma(rgba, c.width, c.height, kRgbaOrder);
        ASSERT_EQ(scan.width, c.scan_width) << c.source;
        ASSERT_EQ(scan.height, c.scan_height) << c.source;
        const auto expected = pillow_luma(raw, c.width, c.height, c.scan_width, c.scan_height);
        ASSERT_EQ(expected.size(), scan.values.size()) << c.source << ": Pillow did not run";
        double worst = 0;
        for (std::size_t k = 0; k < expected.size(); ++k) worst = std::max(worst, std::abs(scan.values[k] - expected[k]));
        EXPECT_LE(worst, 1.0) << c.source;

        // The engine's byte order scans the same picture to the same values.
        std::vector<std::uint8_t> bgra = rgba;
        for (std::size_t k = 0; k + 3 < bgra.size(); k += 4) std::swap(bgra[k], bgra[k + 2]);
        const LumaScan swapped = scan_luma(bgra, c.width, c.height, kBgraOrder);
        EXPECT_EQ(swapped.values, scan.values) << c.source;
    }
}

TEST(GraphicsMotionScan, SizesBytesAndScores) {
    struct Case {
        std::uint32_t width, height, scan_width, scan_height;
    };
    for (const Case& c : {Case{1920, 1080, 96, 54}, Case{1080, 1920, 54, 96}, Case{1000, 1, 96, 1}, Case{0, 10, 1, 96},
                          Case{0, 0, 1, 1}}) {
        const std::vector<std::uint8_t> pixels(std::size_t(c.width) * c.height * 4, 200);
        const LumaScan scan = scan_luma(pixels, c.width, c.height, kBgraOrder);
        EXPECT_EQ(scan.width, c.scan_width) << c.width << "x" << c.height;
        EXPECT_EQ(scan.height, c.scan_height) << c.width << "x" << c.height;
        EXPECT_EQ(scan.values.size(), std::size_t(c.scan_width) * c.scan_height);
    }
    const LumaScan short_buffer = scan_luma(std::vector<std::uint8_t>(10, 255), 100, 100, kBgraOrder);
    EXPECT_EQ(short_buffer.values, std::vector<double>(96 * 96, 0.0)) << "a short buffer scans as black";

    EXPECT_EQ(luma_bytes({3, 1, {-2.0, 0.5, 254.5}}), (LumaMap{0, 1, 255}));
    EXPECT_EQ(luma_bytes({1, 1, {300.0}}), (LumaMap{255}));

    const std::vector<double> black(4, 0.0), white(4, 255.0), half(4, 127.5);
    EXPECT_DOUBLE_EQ(change_score(black, white), 100);
    EXPECT_DOUBLE_EQ(change_score(black, half), 50);
    EXPECT_EQ(change_score(black, std::vector<double>(3, 0.0)), 100) << "different sizes";
    EXPECT_EQ(change_score(std::vector<double>{}, std::vector<double>{}), 100) << "no values";
}

// A 64 × 36 graphic: a black box over a transparent page that slides right
// for the first second and then holds.
FrameResult sliding_box(double seconds) {
    HtmlFrame frame{std::vector<std::uint8_t>(64 * 36 * 4, 0), 64, 36};
    const int left = int(std::lround(std::min(seconds, 1.0) * 40));
    for (int y = 10; y < 26; ++y) {
        for (int x = left; x < left + 16; ++x) {
            std::uint8_t* p = frame.pixels.data() + (std::size_t(y) * 64 + x) * 4;
            p[0] = p[1] = p[2] = 0;
            p[3] = 255;
        }
    }
    return frame;
}

TEST(GraphicsMotionScores, SamplesStepsAndFineFrames) {
    struct Case {
        std::uint32_t oversample;
        double duration;
        std::size_t scores, fine;
        double last_time;
    };
    const Case cases[] = {
        {3, 2.0, 20, 60, 59.0 / 30},
        {3, 45.0, 300, 900, 899.0 / 30},
        {1, 45.0, 300, 300, 29.9},
        {0, 0.05, 1, 1, 0},
        {3, 0.05, 1, 2, 1.0 / 30},
        {3, std::nan(""), 1, 1, 0},
    };
    for (const Case& c : cases) {
        std::vector<double> asked;
        const auto samples = graphic_scores(
            [&](double t) {
                asked.push_back(t);
                return sliding_box(t);
            },
            c.oversample, c.duration);
        ASSERT_TRUE(samples) << samples.error();
        EXPECT_EQ(samples->scores.size(), c.scores) << c.duration;
        EXPECT_EQ(samples->frames.maps.size(), c.scores);
        EXPECT_EQ(samples->fine_frames.maps.size(), c.fine) << c.duration;
        ASSERT_EQ(asked.size(), c.fine);
        EXPECT_DOUBLE_EQ(asked.back(), c.last_time);
        EXPECT_EQ(samples->scores.front(), 0);
        EXPECT_EQ(samples->frames.width, 96u);
        EXPECT_EQ(samples->frames.height, 54u);
        const std::uint32_t every = std::max(c.oversample, 1u);
        for (std::size_t k = 0; k < samples->frames.maps.size(); ++k) {
            ASSERT_EQ(samples->frames.maps[k], samples->fine_frames.maps[k * every]) << "step " << k;
        }
    }
}

TEST(GraphicsMotionScores, EngineFailuresEndTheWhole) {
    const auto failed = graphic_scores(
        [](double t) -> FrameResult {
            if (t >= 0.5) return std::unexpected(FrameRenderError::failed("page crashed"));
            return sliding_box(t);
        },
        1, 2);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "the HTML engine could not render a frame at composition time 0.5 s: page crashed");

    int timeouts = 0;
    const auto retried = graphic_scores(
        [&](double t) -> FrameResult {
            if (t == 0.1 && timeouts++ == 0) return std::unexpected(FrameRenderError::timed_out(500));
            return sliding_box(t);
        },
        1, 0.3);
    ASSERT_TRUE(retried) << "one timed-out paint is tried again";
    EXPECT_EQ(retried->scores.size(), 3u);

    const auto short_frame = graphic_scores(
        [](double t) -> FrameResult {
            HtmlFrame frame = *sliding_box(t);
            if (t > 0.2) frame.pixels.resize(100);
            return frame;
        },
        3, 1);
    ASSERT_FALSE(short_frame);
    EXPECT_EQ(short_frame.error(), "unreadable motion frame at composition time 0.23333333333333334 s");
}

// A reference that keeps moving: stripes sliding one pixel a frame.
LumaFrames sliding_stripes(int count) {
    LumaFrames reference{96, 54, {}};
    for (int k = 0; k < count; ++k) {
        LumaMap map(96 * 54, 20);
        for (int y = 10; y < 40; ++y) {
            for (int x = 0; x < 10; ++x) map[std::size_t(y) * 96 + std::size_t((k + x * 3) % 96)] = 240;
        }
        reference.maps.push_back(std::move(map));
    }
    return reference;
}

TEST(GraphicsMotionScores, ASlideThatHoldsAgainstAMovingReference) {
    const auto samples = graphic_scores(sliding_box, 3, 3);
    ASSERT_TRUE(samples);
    nlohmann::json result = nlohmann::json::object();
    const auto held = motion(result, samples->scores, 90, 3);
    EXPECT_EQ(result["moving_pct"], 33) << "it slides over 1 s of its 3 s";
    EXPECT_EQ(result["reference_moving_pct"], 90);
    ASSERT_TRUE(held);
    EXPECT_EQ((*held)["kind"], "held_still");
    EXPECT_EQ((*held)["text"], "moves 33% of its 3.0 s");

    // The graphic's still spans from its fine steps (30 per second).
    const auto fine = steps_of(samples->fine_frames);
    ASSERT_EQ(fine.size(), 89u);
    std::optional<std::size_t> still_from;
    for (std::size_t k = 0; k < fine.size(); ++k) {
        if (fine[k] < kMovingScore && !still_from) still_from = k;
        if (fine[k] >= kMovingScore) still_from.reset();
    }
    ASSERT_TRUE(still_from);
    const std::vector<Span> spans{{double(*still_from) / 30, 89.0 / 30}};
    EXPECT_NEAR(spans[0].first, 1.0, 0.05);

    const auto reference_steps = steps_of(sliding_stripes(40));
    const auto stands = stopped(spans, reference_steps, same_second, std::nullopt, 30);
    ASSERT_TRUE(stands);
    EXPECT_EQ((*stands)["kind"], "stands_still");
    EXPECT_EQ((*stands)["text"], "stands still 1.00-2.97 s (59 frames)");
    EXPECT_EQ((*stands)["detail"],
              "the reference moves over the same seconds (1.00-2.97 s): here the picture stops, and a viewer sees it "
              "freeze. Keep it moving through them as the reference does");
}

// The engine writes its pages into the user's cache folder: here into the
// test's own, and the one before comes back afterwards.
struct MotionTestCache {
    explicit MotionTestCache(const std::filesystem::path& folder) {
        std::filesystem::create_directories(folder);
        if (const char* value = std::getenv("XDG_CACHE_HOME")) before = value;
        ::setenv("XDG_CACHE_HOME", folder.c_str(), 1);
    }
    ~MotionTestCache() {
        if (before) {
            ::setenv("XDG_CACHE_HOME", before->c_str(), 1);
        } else {
            ::unsetenv("XDG_CACHE_HOME");
        }
    }
    std::optional<std::string> before;
};

TEST(GraphicsMotionEngine, ABoxThatSlidesThenHoldsInTheHtmlEngine) {
    test::ScratchDir dir("graphics-motion-engine");
    const MotionTestCache cache(dir.path() / "cache");
    test::FakeShell& shell = test::FakeShell::make();
    html_engine_host::install(shell, {.data_base = [&] { return Result<std::filesystem::path>(dir.path()); }});
    // A running engine at exit aborts: it stops however the test ends.
    struct Stop {
        test::FakeShell& shell;
        ~Stop() { html_engine_host::shutdown(shell); }
    } stop{shell};
    ASSERT_TRUE(html_engine::is_initialized());
    // A box that slides for 1 s and then holds, in a graphic of `duration` seconds.
    const auto slide_page = [](const char* duration) {
        return std::string("<!doctype html><html><head><style>html,body{margin:0;background:transparent}"
                           "#root{position:relative;width:320px;height:180px;overflow:hidden}"
                           "#box{position:absolute;left:0;top:60px;width:60px;height:60px;background:#102030;"
                           "animation:slide 1s linear forwards}@keyframes slide{from{left:0}to{left:200px}}"
                           "</style></head><body><div id=\"root\" data-composition-id=\"m\" data-width=\"320\" "
                           "data-height=\"180\" data-duration=\"") +
               duration + "\" data-fps=\"30\"><div id=\"box\"></div></div></body></html>";
    };
    const auto document = dir.path() / "Graphics" / "slide.html";
    test::write_text(document, slide_page("3"));
    const RenderAt render = [&](double t) {
        return html_composition_frames::render_placed_result(document, std::nullopt, t);
    };
    const auto long_document = dir.path() / "Graphics" / "long.html";
    test::write_text(long_document, slide_page("31"));
    std::vector<double> long_times;
    const RenderAt render_long = [&](double t) {
        long_times.push_back(t);
        return html_composition_frames::render_placed_result(long_document, std::nullopt, t);
    };
    // Renders block on the engine: never from the thread that runs it.
    std::optional<std::expected<MotionSamples, std::string>> three, two, thirty;
    std::thread([&] {
        three = graphic_scores(render, 3, 3);
        two = graphic_scores(render, 3, 2);
        thirty = graphic_scores(render_long, 3, 31);
    }).join();
    ASSERT_TRUE(three && *three) << (three ? three->error() : "not run");
    ASSERT_TRUE(two && *two) << (two ? two->error() : "not run");
    ASSERT_TRUE(thirty && *thirty) << (thirty ? thirty->error() : "not run");
    EXPECT_EQ((*two)->scores.size(), 20u);
    EXPECT_EQ((*two)->fine_frames.maps.size(), 60u);
    EXPECT_EQ((*thirty)->scores.size(), 300u) << "sampling stops at 30 s";
    EXPECT_EQ((*thirty)->fine_frames.maps.size(), 900u);
    ASSERT_EQ(long_times.size(), 900u);
    EXPECT_DOUBLE_EQ(long_times.back(), 899.0 / 30);
    const MotionSamples& samples = **three;
    ASSERT_EQ(samples.scores.size(), 30u);
    ASSERT_EQ(samples.fine_frames.maps.size(), 90u);
    EXPECT_EQ(samples.frames.width, 96u);
    EXPECT_EQ(samples.frames.height, 54u);

    nlohmann::json result = nlohmann::json::object();
    const auto held = motion(result, samples.scores, 95, 3);
    EXPECT_GE(result["moving_pct"], 30);
    EXPECT_LE(result["moving_pct"], 36);
    ASSERT_TRUE(held);
    EXPECT_EQ((*held)["kind"], "held_still");

    // The still stretch from the fine steps, against stripes that keep sliding.
    const auto fine = steps_of(samples.fine_frames);
    std::size_t still_from = fine.size();
    for (std::size_t k = fine.size(); k > 0 && fine[k - 1] < kMovingScore; --k) still_from = k - 1;
    ASSERT_LT(still_from, fine.size());
    const double start = double(still_from) / 30;
    EXPECT_NEAR(start, 1.0, 0.1);
    const std::vector<Span> spans{{start, 89.0 / 30}};
    const auto stands = stopped(spans, steps_of(sliding_stripes(40)), same_second, std::nullopt, 30);
    ASSERT_TRUE(stands);
    EXPECT_EQ((*stands)["kind"], "stands_still");
    EXPECT_TRUE((*stands)["text"].get<std::string>().starts_with("stands still ")) << (*stands)["text"];
}

TEST(GraphicsMotionMotion, MovingShareAndHeldStill) {
    struct Case {
        std::vector<double> scores;
        double duration;
        std::optional<std::uint32_t> reference;
        std::uint64_t moving_pct;
        bool held;
    };
    const std::vector<double> forty{0, 0.3, 5, 9.99, 10, 0.29, 0, 0, 0, 0};  // 0.3, 5 and 9.99 move: 30%
    const Case cases[] = {
        {{0}, 0.05, 50, 0, true},                       // h = 1, nothing moves
        {{0}, 0.04, std::nullopt, 0, false},            // h = 0
        {forty, 1.0, 60, 30, false},                   // 60 is not above 2 × 30
        {forty, 1.0, 61, 30, true},
        {{0, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 1.0, 81, 90, false},
        {{0, 1, 1, 1, 0, 0, 0, 0, 0, 0}, 1.0, 80, 30, true},
        {{0, 1, 1, 1, 1}, 5.0, 80, 80, false},          // h capped at the 5 scores
        {{0, 0.5}, std::nan(""), 80, 0, true},
    };
    for (const Case& c : cases) {
        nlohmann::json result = nlohmann::json::object();
        const auto held = motion(result, c.scores, c.reference, c.duration);
        EXPECT_EQ(result["moving_pct"], c.moving_pct) << c.duration;
        EXPECT_EQ(held.has_value(), c.held) << c.duration << " " << c.moving_pct;
        EXPECT_EQ(result.contains("reference_moving_pct"), c.reference.has_value());
        if (!c.reference) {
            EXPECT_EQ(result.size(), 1u) << "only moving_pct without a reference";
        }
    }
    // 40 against 80 is not held still; against 81 it is.
    std::vector<double> scores(10, 0.0);
    for (int k = 1; k <= 4; ++k) scores[k] = 1;
    nlohmann::json result = nlohmann::json::object();
    EXPECT_FALSE(motion(result, scores, 80, 1.0));
    const auto held = motion(result, scores, 81, 1.0);
    ASSERT_TRUE(held);
    EXPECT_EQ(*held, (nlohmann::json{{"kind", "held_still"},
                                     {"text", "moves 40% of its 1.0 s"},
                                     {"detail", "the reference moves 81% over the same seconds: build each change it "
                                                "shows (words arriving, an interface animating, a push into a new "
                                                "layout) into the timeline"}}));
    nlohmann::json tie = nlohmann::json::object();
    const auto rounded = motion(tie, std::vector<double>(30, 0.0), 50, 0.25);
    ASSERT_TRUE(rounded);
    EXPECT_EQ((*rounded)["text"], "moves 0% of its 0.3 s") << "an exact half rounds away from zero";
}

LumaMap textured(std::uint32_t width, std::uint32_t height, unsigned seed) {
    std::mt19937 random(seed);
    LumaMap map(std::size_t(width) * height);
    for (auto& value : map) value = std::uint8_t(random() % 256);
    return map;
}

// `map` moved by (dx, dy): content at (x, y) lands at (x + dx, y + dy);
// what comes in from outside is new texture.
LumaMap moved(const LumaMap& map, std::uint32_t width, std::uint32_t height, int dx, int dy) {
    LumaMap out = textured(width, height, 99);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const int to_x = int(x) + dx, to_y = int(y) + dy;
            if (to_x < 0 || to_y < 0 || to_x >= int(width) || to_y >= int(height)) continue;
            out[std::size_t(to_y) * width + std::size_t(to_x)] = map[std::size_t(y) * width + x];
        }
    }
    return out;
}

TEST(GraphicsMotionSlide, TellsTheShiftOrNothing) {
    const LumaMap first = textured(96, 54, 1);
    const auto pair = [](std::uint32_t width, std::uint32_t height, LumaMap a, LumaMap b) {
        return LumaFrames{width, height, {std::move(a), std::move(b)}};
    };
    EXPECT_EQ(slid_over(pair(96, 54, first, moved(first, 96, 54, -16, 5)), 0, 0.1),
              "left 17% of the frame's width and down 9% of the frame's height");
    EXPECT_EQ(slid_over(pair(96, 54, first, moved(first, 96, 54, 7, 0)), 0, 0.1), "right 7% of the frame's width");
    EXPECT_EQ(slid_over(pair(96, 54, first, moved(first, 96, 54, 0, -3)), 0, 0.1), "up 6% of the frame's height");
    EXPECT_FALSE(slid_over(pair(96, 54, first, first), 0, 0.1)) << "identical maps: no move";
    EXPECT_FALSE(slid_over(pair(96, 54, first, textured(96, 54, 2)), 0, 0.1)) << "unrelated pictures";

    // Uniform maps cost the same at every shift, and small maps have shifts
    // that overlap nothing: neither is a move.
    EXPECT_FALSE(slid_over(pair(96, 54, LumaMap(96 * 54, 128), LumaMap(96 * 54, 128)), 0, 0.1));
    EXPECT_FALSE(slid_over(pair(10, 8, LumaMap(80, 50), LumaMap(80, 50)), 0, 0.1));
    const LumaMap small = textured(12, 12, 3);
    EXPECT_FALSE(slid_over(pair(12, 12, small, small), 0, 0.1));
    EXPECT_EQ(slid_over(pair(12, 12, small, moved(small, 12, 12, 2, 0)), 0, 0.1), "right 17% of the frame's width");

    // Wide maps: one pixel across rounds to 0%, and only the other part is told.
    const LumaMap wide = textured(240, 40, 4);
    EXPECT_EQ(slid_over(pair(240, 40, wide, moved(wide, 240, 40, 1, 4)), 0, 0.1), "down 10% of the frame's height");
    EXPECT_FALSE(slid_over(pair(240, 40, wide, moved(wide, 240, 40, 1, 0)), 0, 0.1));

    const auto frames = pair(96, 54, first, moved(first, 96, 54, -16, 5));
    EXPECT_FALSE(slid_over(frames, 0, 0.2)) << "past the maps";
    EXPECT_EQ(slid_over(frames, -3, 0.1), slid_over(frames, 0, 0.1)) << "a negative second reads the first map";
    EXPECT_FALSE(slid_over(pair(96, 54, first, LumaMap(10)), 0, 0.1)) << "sizes differ";
    EXPECT_FALSE(slid_over(LumaFrames{200, 54, {LumaMap(100), LumaMap(100)}}, 0, 0.1)) << "shorter than a row";
}

TEST(GraphicsMotionStops, MovingSpansAndTheirTexts) {
    std::vector<double> steps(30, 0.0);
    for (int k = 11; k <= 20; ++k) steps[k] = k == 11 ? 0.3 : 10.0;  // 0.3 and 10 both move here
    EXPECT_EQ(moving(std::vector<Span>{{1.0, 2.0}, {2.9, 3.5}, {0.5, 1.0}}, steps, same_second),
              (std::vector<Span>{{1.0, 2.0}}))
        << "a span from the last step on is dropped; 0.5-1.0 s has no moving step";
    EXPECT_TRUE(moving(std::vector<Span>{{1.0, 2.0}}, {}, same_second).empty());

    // Through the preview's map, 1.0-2.0 s of the graphic is 11.0-12.0 s of
    // the reference.
    std::vector<double> later(200, 0.0);
    for (int k = 111; k <= 120; ++k) later[k] = 1;
    const TimeMap shifted = reference_time_map(10, std::nullopt, 0);
    EXPECT_EQ(moving(std::vector<Span>{{1.0, 2.0}}, later, shifted).size(), 1u);
    EXPECT_TRUE(moving(std::vector<Span>{{1.0, 2.0}}, later, same_second).empty());

    // With reference frames that slide, the span says how.
    LumaFrames reference{96, 54, {}};
    const LumaMap base = textured(96, 54, 5);
    for (int k = 0; k < 30; ++k) reference.maps.push_back(k <= 10 ? base : moved(base, 96, 54, -16, 5));
    const auto told = stopped(std::vector<Span>{{1.0, 2.0}}, steps, same_second, reference, 24);
    ASSERT_TRUE(told);
    EXPECT_EQ((*told)["text"],
              "stands still 1.00-2.00 s (24 frames, where the reference slides left 17% of the frame's width and down "
              "9% of the frame's height)");
    const auto plain = stopped(std::vector<Span>{{1.0, 2.0}}, steps, same_second, std::nullopt, 24);
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)["text"], "stands still 1.00-2.00 s (24 frames)") << "no frames, no slide";
    EXPECT_FALSE(stopped(std::vector<Span>{{0.2, 0.8}}, steps, same_second, reference, 24));
}

TEST(GraphicsMotionStops, PreviewTimeMap) {
    const TimeMap capped = reference_time_map(2, 5.0, 25);
    EXPECT_DOUBLE_EQ(capped(1), 3);
    EXPECT_DOUBLE_EQ(capped(10), 4.96) << "one frame before the reference ends";
    EXPECT_DOUBLE_EQ(reference_time_map(2, 5.0, 0)(10), 4.999);
    EXPECT_DOUBLE_EQ(reference_time_map(-4, 5.0, 25)(1), 0) << "never below 0";
    EXPECT_DOUBLE_EQ(reference_time_map(2, std::nullopt, 25)(10), 12);
    EXPECT_DOUBLE_EQ(reference_time_map(2, 0.0, 25)(10), 12) << "a duration of 0 is not known";
}

}  // namespace
}  // namespace tavik::commands::agent_tools::tools_graphics_motion
