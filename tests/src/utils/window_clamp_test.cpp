#include "utils/window_clamp.hpp"

#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace tavik::window_clamp {
namespace {

TEST(WindowClamp, FramesAreKeptInsideTheWorkAreaAndAboveTheMinimum) {
    const Frame work{0, 25, 1920, 1055};
    const Size minimum{960, 640};
    struct Case {
        const char* name;
        Frame frame;
        std::optional<Frame> expected;
    };
    const std::vector<Case> cases = {
        {"fits", {100, 100, 1200, 800}, std::nullopt},
        {"off the right edge", {1500, 100, 1200, 800}, Frame{720, 100, 1200, 800}},
        {"above the work area", {100, 0, 1200, 800}, Frame{100, 25, 1200, 800}},
        {"too small grows to the minimum", {100, 100, 400, 300}, Frame{100, 100, 960, 640}},
        {"larger than the display shrinks to it", {-50, -50, 4000, 3000}, Frame{0, 25, 1920, 1055}},
        {"on a display that is gone", {5000, 3000, 1200, 800}, Frame{720, 280, 1200, 800}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clamp_to_work_area_with_minimum(c.frame, work, minimum), c.expected) << c.name;
    }
    // A work area smaller than the minimum: the area wins.
    EXPECT_EQ(clamp_to_work_area_with_minimum({0, 0, 500, 500}, {0, 0, 800, 600}, minimum), Frame({0, 0, 800, 600}));
    // The far edge saturates at the largest position instead of wrapping to
    // a negative one (which would throw the window to the far left).
    const auto max = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(clamp_to_work_area_with_minimum({max, 0, 10, 10}, {max - 5, 0, 100, 100}, {0, 0}), std::nullopt);
    EXPECT_EQ(clamp_to_work_area_with_minimum({max - 20, 0, 10, 10}, {max - 5, 0, 100, 100}, {0, 0}),
              Frame({max - 5, 0, 10, 10}));
}

TEST(WindowClamp, MinimumSizeInPointsAtTheScalePlusDecorations) {
    EXPECT_EQ(minimum_outer_size(1.0, {0, 0}), Size({960, 640}));
    EXPECT_EQ(minimum_outer_size(2.0, {0, 37}), Size({1920, 1317}));
    EXPECT_EQ(minimum_outer_size(1.25, {2, 2}), Size({1202, 802}));
    EXPECT_EQ(minimum_outer_size(0.0, {0, 0}), Size({960, 640}));
    EXPECT_EQ(minimum_outer_size(std::numeric_limits<double>::quiet_NaN(), {0, 0}), Size({960, 640}));
}

}  // namespace
}  // namespace tavik::window_clamp

// ---- the clamp and the scale memory over a model of one window ----------

namespace tavik::window_clamp {
namespace {

// One window on one display, in physical pixels; what the clamp changes is
// recorded and applied.
class FakeWindow final : public WindowModel {
public:
    std::string name = "main";
    double scale = 1;
    bool fullscreen = false;
    Size inner{1200, 800};
    Size decorations{0, 37};
    std::optional<Position> position = Position{100, 100};  // none: Wayland
    std::optional<Monitor> monitor = Monitor{{0, 0, 1920, 1080}, 1};
    std::vector<std::string> changes;

    std::string label() const override { return name; }
    Query<double> scale_factor() const override { return scale; }
    Query<bool> is_fullscreen() const override { return fullscreen; }
    Query<Size> inner_size() const override { return inner; }
    Query<Size> outer_size() const override {
        return Size{inner.width + decorations.width, inner.height + decorations.height};
    }
    Query<std::optional<Position>> outer_position() const override { return position; }
    Query<std::optional<Monitor>> current_monitor() const override { return monitor; }
    Query<std::optional<Monitor>> primary_monitor() const override { return std::nullopt; }
    Query<void> set_inner_size(Size size) override {
        changes.push_back("size " + std::to_string(size.width) + "x" + std::to_string(size.height));
        inner = size;
        return {};
    }
    Query<void> set_outer_position(Position at) override {
        changes.push_back("move " + std::to_string(at.x) + "," + std::to_string(at.y));
        position = at;
        return {};
    }
};

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

class WindowClampRescale : public ::testing::Test {
protected:
    test::ScratchDir dir{"window-clamp"};
    std::filesystem::path config() const { return dir.path(); }

    // A window saved at 2400 x 1600 on a display of scale 2.
    void save(const std::string& entry = R"({"width":2400,"height":1600,"maximized":false})") {
        write_text(config() / ".window-scale", R"({"main":2.0})");
        write_text(config() / ".window-state.json", R"({"main":)" + entry + "}");
    }
    FakeWindow reopened_at_scale(double scale) {
        FakeWindow window;
        window.scale = scale;
        window.inner = {2400, 1600};
        window.position = Position{0, 0};
        window.monitor = Monitor{{0, 0, 5120, 2880}, scale};
        return window;
    }
};

TEST_F(WindowClampRescale, ARestoredWindowComesBackAtItsSizeOnADisplayOfAnotherScale) {
    save();
    FakeWindow window = reopened_at_scale(1);
    WindowClamp clamp(config());
    clamp.on_resized(window, window.inner);
    EXPECT_EQ(window.changes, std::vector<std::string>{"size 1200x800"});
    // The current scale is remembered; only the first resize rescales.
    EXPECT_EQ(read_scales(config() / ".window-scale"), (std::map<std::string, double>{{"main", 1.0}}));
    clamp.on_resized(window, {2400, 1600});
    EXPECT_EQ(window.changes.size(), 1u);
}

TEST_F(WindowClampRescale, OnlyAWindowStillAtItsRestoredSizeIsRescaled) {
    struct Case {
        const char* name;
        std::string entry;
        double scale;
        bool fullscreen;
        Size inner;
    };
    const Case cases[] = {
        {"saved maximised", R"({"width":2400,"height":1600,"maximized":true})", 1, false, {2400, 1600}},
        {"saved full screen", R"({"width":2400,"height":1600,"fullscreen":true})", 1, false, {2400, 1600}},
        {"full screen now", R"({"width":2400,"height":1600})", 1, true, {2400, 1600}},
        {"resized since it was saved", R"({"width":2400,"height":1600})", 1, false, {2000, 1500}},
        {"no saved size", R"({"width":0,"height":1600})", 1, false, {2400, 1600}},
        {"same scale within the tolerance", R"({"width":2400,"height":1600})", 2.0000001, false, {2400, 1600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        save(c.entry);
        FakeWindow window = reopened_at_scale(c.scale);
        window.fullscreen = c.fullscreen;
        window.inner = c.inner;
        WindowClamp clamp(config());
        clamp.on_resized(window, window.inner);
        EXPECT_EQ(window.changes, std::vector<std::string>{});
    }
}

TEST(WindowClampEvents, FramesAreClampedAndTheClampsOwnEchoIsIgnored) {
    FakeWindow window;
    window.position = Position{1500, 100};
    WindowClamp clamp(std::nullopt);
    clamp.on_resized(window, window.inner);
    // Moved left until the outer frame fits; the size was fine.
    EXPECT_EQ(window.changes, std::vector<std::string>{"move 720,100"});

    window.changes.clear();
    window.inner = {400, 300};
    clamp.on_resized(window, window.inner);
    EXPECT_EQ(window.changes, std::vector<std::string>{"size 960x640"});
    // The resize the clamp caused reports the size it set: nothing to do.
    window.inner = {300, 200};  // a stale read must not be acted on
    clamp.on_resized(window, {960, 640});
    EXPECT_EQ(window.changes.size(), 1u);
    // A later resize by the user is clamped again.
    clamp.on_resized(window, {300, 200});
    EXPECT_EQ(window.changes.back(), "size 960x640");

    // Full screen windows are left alone.
    FakeWindow full;
    full.fullscreen = true;
    full.position = Position{5000, 5000};
    WindowClamp other(std::nullopt);
    other.on_resized(full, full.inner);
    EXPECT_TRUE(full.changes.empty());
}

TEST(WindowClampEvents, WithoutWindowPositionsOnlyTheSizeIsClamped) {
    FakeWindow window;
    window.position = std::nullopt;
    window.inner = {3000, 2000};
    WindowClamp clamp(std::nullopt);
    clamp.on_resized(window, window.inner);
    EXPECT_EQ(window.changes, std::vector<std::string>{"size 1920x1043"});
}

TEST(WindowClampEvents, DevQaIsNeverClamped) {
    EXPECT_FALSE(clamps("dev-qa"));
    EXPECT_TRUE(clamps("main"));
    EXPECT_TRUE(clamps("editor-3"));
}

TEST(WindowClampScaleFile, UnreadableContentCountsAsEmptyAndIsRewrittenOnlyOnChange) {
    test::ScratchDir dir{"window-scale"};
    const auto path = scale_state_path(dir.path() / "config");
    EXPECT_TRUE(read_scales(path).empty());  // no file, no folder
    std::filesystem::create_directory(path.parent_path());
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::owner_all);
    for (const char* bad : {"not json", "[1,2]", R"({"main":"two"})"}) {
        write_text(path, bad);
        EXPECT_TRUE(read_scales(path).empty()) << bad;
    }
    record_scale(path, "main", 2);
    EXPECT_EQ(read_scales(path), (std::map<std::string, double>{{"main", 2.0}}));

    // The same value again leaves the file as it is.
    write_text(path, R"({ "main" : 2.0, "project-manager": 1.5 })");
    record_scale(path, "main", 2);
    EXPECT_EQ(read_text(path), R"({ "main" : 2.0, "project-manager": 1.5 })");
    record_scale(path, "editor-1", 1);
    EXPECT_EQ(read_scales(path),
              (std::map<std::string, double>{{"editor-1", 1.0}, {"main", 2.0}, {"project-manager", 1.5}}));

    // A scale change clears nothing else and records the new value.
    FakeWindow window;
    WindowClamp clamp(dir.path() / "config");
    clamp.on_scale_changed(window, 3);
    EXPECT_EQ(read_scales(path).at("main"), 3.0);
}

TEST(WindowClampSessionFrame, ASavedFrameIsFittedToItsMonitorWithScaledDecorations) {
    FakeWindow window;
    window.scale = 1;
    window.inner = {1000, 700};
    window.decorations = {0, 30};
    // On a scale-2 monitor the title bar is 60 pixels high.
    const Monitor monitor{{0, 0, 3840, 2160}, 2};
    auto fitted = fit_session_frame(window, monitor, 3000, 100, 2400, 1600);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->first, (Position{1440, 100}));
    EXPECT_EQ(fitted->second, (Size{2400, 1600}));
    // Too small for 960 x 640 points at scale 2: grown to 1920 x 1280.
    fitted = fit_session_frame(window, monitor, 0, 0, 800, 600);
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->second, (Size{1920, 1280}));
}

}  // namespace
}  // namespace tavik::window_clamp
