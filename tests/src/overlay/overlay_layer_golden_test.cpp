// Whole overlay documents against committed files: a thread and a banner
// stack (themes, colour and layout overrides, typing indicators, given
// times) byte for byte, checked well formed by tidy, read back to their
// description; and the thread painted by the HTML engine at three moments against
// committed pictures. TAVIK_UPDATE_GOLDEN=1 rewrites the files.

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "html_composition/frames.hpp"
#include "html_composition/images.hpp"
#include "app/html_engine_host.hpp"
#include "overlay/overlay_layer_document.hpp"
#include "overlay/overlay_layer_spec.hpp"
#include "src/overlay/overlay_layer_test_support.hpp"
#include "support/fake_shell.hpp"
#include "support/file_text.hpp"
#include "support/scratch_dir.hpp"
#include "support/shell_command.hpp"
#include "tavik-html-engine/engine.hpp"
#include "utils/png_decode.hpp"

namespace tavik::overlay_layer_document {
namespace {

namespace fs = std::filesystem;
using overlay_layer::OverlayAnchor;
using overlay_layer::OverlayItem;
using overlay_layer::OverlayKind;
using overlay_layer::OverlayLayout;
using overlay_layer::OverlayRole;
using overlay_layer::OverlayStyle;
using overlay_layer::OverlayTextSpec;
using overlay_layer::OverlayTheme;

const fs::path kData = fs::path(TAVIK_TEST_DATA_DIR) / "overlay_layer";

bool updating() { return std::getenv("TAVIK_UPDATE_GOLDEN") != nullptr; }

// At 30 fps on a 6 s clip: m1 at 0.5 s, m2 (same sender, unnamed) at 1.9 s,
// m3 typing from 3.3 s and shown at 4.3 s, the note given at 4 s (before
// m3), m5 given at 5⅓ s with its dots from 4⅓ s.
OverlayTextSpec golden_thread() {
    const auto r = OverlayRole::Received;
    OverlayTextSpec spec;
    spec.kind = OverlayKind::MessageThread;
    spec.fps = 30;
    spec.theme = OverlayTheme::IosDark;
    spec.items = {
        item("m1", r, "Are you coming tonight?", "Mia"),
        item("m2", r, "Bring snacks & <drinks>", "Mia"),
        item("m3", OverlayRole::Sent, "On my way 🚲", {}, {}, true),
        item("m4", OverlayRole::System, "Leo joined", {}, "00:00:04:00"),
        item("m5", r, "Save me a seat!\nNear the front", "Leo", "00:00:05:10", true),
    };
    spec.style = OverlayStyle{.sent_bg = "#0A84FF", .font_scale = 1.25};
    spec.layout = OverlayLayout{.max_width = 0.4, .spacing = 1.2};
    return spec;
}

// At 25 fps, anchored low on the left (a stack at the box's end); a text
// that tries to close the description element.
OverlayTextSpec golden_banners() {
    const auto r = OverlayRole::Received;
    OverlayTextSpec spec;
    spec.kind = OverlayKind::MessageNotification;
    spec.fps = 25;
    spec.theme = OverlayTheme::Neutral;
    spec.anchor = OverlayAnchor{0.05, 0.55, 0.5, 0.4};
    spec.items = {
        item("n1", r, "Standup in 5 minutes", "Calendar"),
        item("n2", r, "Your build passed", "CI", {}, true),
        item("n3", r, "Lunch? </script><script>alert(1)</script>", "Sam", "00:00:02:12"),
    };
    spec.style = OverlayStyle{.received_bg = "#FFFFFFF0", .meta_fg = "#EEE"};
    return spec;
}

const OverlayCanvas kGoldenCanvas{6, 640, 360};

struct Golden {
    const char* file;
    OverlayTextSpec (*spec)();
};
const Golden kGoldens[] = {{"thread.html", &golden_thread}, {"banners.html", &golden_banners}};

TEST(OverlayGolden, DocumentsByteForByteWellFormedAndReadBack) {
    for (const Golden& g : kGoldens) {
        SCOPED_TRACE(g.file);
        auto doc = document(g.spec(), kGoldenCanvas);
        ASSERT_TRUE(doc) << doc.error().to_string();
        const fs::path path = kData / g.file;
        if (updating()) test::write_text(path, *doc);
        EXPECT_EQ(*doc, test::read_text(path));
        // tidy exits 2 on errors; its warnings (empty <i> elements) are no
        // errors.
        const auto tidy =
            test::shell_output("tidy -errors -quiet " + test::shell_quote(path.string()) + " 2>&1; echo rc=$?");
        ASSERT_TRUE(tidy);
        EXPECT_EQ(tidy->find("Error"), std::string::npos) << *tidy;
        EXPECT_TRUE(tidy->ends_with("rc=0\n") || tidy->ends_with("rc=1\n")) << *tidy;
        // The closing tags in a text cannot end the description element, and the
        // description comes back out of it unchanged.
        const std::string element = overlay_layer_spec::embed(g.spec()).value();
        EXPECT_EQ(element.find("</script>"), element.size() - 9);
        EXPECT_NE(doc->find(element), std::string::npos);
        EXPECT_EQ(overlay_layer_spec::read(*doc), g.spec());
    }
}

// ---- painted by the HTML engine -------------------------------------------------------

// Opaque RGBA of a painted frame over the checkerboard, as committed.
std::vector<std::uint8_t> rgba_of(const html_composition_frames::HtmlFrame& frame) {
    return html_composition_frames::opaque_rgba(html_composition_frames::over_checkerboard(frame));
}

struct Difference {
    double mean = 0;       // per channel, 0..255
    double far_share = 0;  // channels off by more than 48
};

Difference difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    std::uint64_t total = 0;
    std::size_t far = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int d = std::abs(int(a[i]) - int(b[i]));
        total += static_cast<std::uint64_t>(d);
        if (d > 48) ++far;
    }
    const double n = static_cast<double>(a.size());
    return {static_cast<double>(total) / n, static_cast<double>(far) / n};
}

TEST(OverlayGoldenPainted, TheThreadMatchesCommittedPicturesAtThreeMoments) {
    test::ScratchDir dir("overlay-painted");
    test::FakeShell& shell = test::FakeShell::make();
    html_engine_host::install(shell, {.data_base = [&] { return Result<fs::path>(dir.path()); }});
    // The engine stops however the test ends: a running engine at exit aborts.
    struct Stop {
        test::FakeShell& shell;
        ~Stop() { html_engine_host::shutdown(shell); }
    } stop{shell};
    ASSERT_TRUE(html_engine::is_initialized());
    const fs::path document_path = dir.path() / "Graphics" / "thread.html";
    test::write_text(document_path, test::read_text(kData / "thread.html"));
    // The first message alone; the first run with the sent message's dots;
    // everything at the end.
    std::vector<std::vector<std::uint8_t>> painted;
    for (const double t : {1.0, 3.5, 5.9}) {
        SCOPED_TRACE(t);
        html_composition_frames::FrameResult frame =
            std::unexpected(html_composition_frames::FrameRenderError::not_running());
        // Renders block on the engine; never from the thread that runs it.
        std::thread([&] { frame = html_composition_frames::render_placed_result(document_path, std::nullopt, t); })
            .join();
        ASSERT_TRUE(frame) << frame.error().message();
        ASSERT_EQ(frame->width, 640u);
        ASSERT_EQ(frame->height, 360u);
        const auto rgba = rgba_of(*frame);
        const fs::path picture = kData / ("thread-" + std::to_string(static_cast<int>(t * 10)) + ".png");
        if (updating()) {
            auto png = html_composition_frames::encode_png({rgba, frame->width, frame->height});
            ASSERT_TRUE(png);
            test::write_text(picture, std::string(png->begin(), png->end()));
        }
        const std::string bytes = test::read_text(picture);
        auto expected = utils::decode_png_rgba(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), 1u << 22);
        ASSERT_TRUE(expected) << picture << ": " << expected.error();
        ASSERT_EQ(expected->rgba.size(), rgba.size());
        // Anti-aliasing may differ by a little; the layout may not.
        const Difference d = difference(rgba, expected->rgba);
        EXPECT_LT(d.mean, 1.0);
        EXPECT_LT(d.far_share, 0.002);
        painted.push_back(rgba);
    }
    // The moments differ from each other far beyond that tolerance: the
    // pictures show the timing, not one still.
    ASSERT_EQ(painted.size(), 3u);
    EXPECT_GT(difference(painted[0], painted[1]).far_share, 0.01);
    EXPECT_GT(difference(painted[1], painted[2]).far_share, 0.01);
}

}  // namespace
}  // namespace tavik::overlay_layer_document
