// The Program monitor's live previews on the real runtime, through the
// dispatcher: media made by ffmpeg (a white box that moves two pixels a
// frame and a still red box, on black), the application's render sessions,
// and the tests' fake view host as the monitor, whose presented frames are
// read back. A transform drag moves the rendered clip by its delta and the
// committed transform renders where the drag left it; a strong colour grade
// darkens and greys the picture alike on the quick and the full path; the
// Effect Controls still is a PNG at its preview size that shows the effect.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_render_sessions.hpp"
#include "media/probe.hpp"
#include "commands/metal_preview/program/color_preview.hpp"
#include "commands/metal_preview/program/effect_preview.hpp"
#include "commands/metal_preview/program/router.hpp"
#include "commands/metal_preview/program/spatial_preview.hpp"
#include "commands/metal_preview/program_live.hpp"
#include "ipc/dispatch.hpp"
#include "mlt_engine/frame_cache/frame_cache.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/presented_layer.hpp"
#include "src/ipc/ipc_test_support.hpp"
#include "src/preview/fake_view_host.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "support/one_clip_sequence.hpp"
#include "support/probed_media.hpp"
#include "support/scratch_dir.hpp"
#include "tavik-mlt/support/mlt_test_env.hpp"
#include "types/project.hpp"
#include "utils/png_decode.hpp"

namespace tavik::commands::metal_preview::program {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The sequences and the monitor share the media's size.
constexpr std::uint32_t kWidth = 160;
constexpr std::uint32_t kHeight = 90;
// Every sequence holds the 2 s clip at [1, 3); 1.5 s is frame 37, the
// clip's frame 12.
constexpr double kAt = 1.5;

utils::Uuid id(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012x", n);
    return *utils::Uuid::parse(text);
}

// One sequence of the project: its own ids for the sequence, track and clip.
struct Ids {
    utils::Uuid sequence, track, clip;
    std::string sequence_text() const { return sequence.to_string(); }
    std::string clip_text() const { return clip.to_string(); }
};
Ids ids(int n) { return {id(0x100 + n), id(0x200 + n), id(0x300 + n)}; }
const Ids kDrag = ids(1);
const Ids kPlain = ids(2);
const Ids kGraded = ids(3);
const Ids kTinted = ids(4);
const Ids kAnamorphic = ids(5);

types::clip::Clip& clip_of(types::Sequence& s) { return *s.tracks[0].clips[0].get_if<types::clip::Clip>(); }

// The grade the graded sequence's clip carries: one stop down, no colour.
types::ColorOps strong_grade() {
    types::ColorOps ops;
    ops.exposure = types::Static<double>{-1.0};
    ops.saturation = types::Static<double>{0.0};
    return ops;
}

// A picture as RGB rows, from the monitor (BGRA) or from a PNG (RGBA).
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::array<std::uint8_t, 3>> rgb;

    static Image from(const std::uint8_t* px, std::uint32_t w, std::uint32_t h, bool bgra) {
        Image image{w, h, {}};
        image.rgb.resize(std::size_t{w} * h);
        for (std::size_t i = 0; i < image.rgb.size(); ++i) {
            const std::uint8_t* p = px + i * 4;
            image.rgb[i] = bgra ? std::array<std::uint8_t, 3>{p[2], p[1], p[0]}
                                : std::array<std::uint8_t, 3>{p[0], p[1], p[2]};
        }
        return image;
    }
    const std::array<std::uint8_t, 3>& at(std::uint32_t x, std::uint32_t y) const {
        return rgb[std::size_t{y} * width + x];
    }
};

// Pixels [left, right) × [top, bottom).
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    Rect inset(int by) const { return {left + by, top + by, right - by, bottom - by}; }
    Rect moved(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
};
std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "[" << r.left << ", " << r.right << ") x [" << r.top << ", " << r.bottom << ")";
}

// The bounds of the near-white pixels (the white box), if any. The drag
// chrome is blue and never counts.
std::optional<Rect> white_box(const Image& image) {
    std::optional<Rect> box;
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const auto& p = image.at(x, y);
            if (std::min({p[0], p[1], p[2]}) <= 180) continue;
            const int ix = static_cast<int>(x), iy = static_cast<int>(y);
            if (!box) box = Rect{ix, iy, ix + 1, iy + 1};
            box->left = std::min(box->left, ix);
            box->top = std::min(box->top, iy);
            box->right = std::max(box->right, ix + 1);
            box->bottom = std::max(box->bottom, iy + 1);
        }
    }
    return box;
}

void expect_near_box(const std::optional<Rect>& got, const Rect& want, const std::string& what) {
    ASSERT_TRUE(got) << what << ": no white box";
    EXPECT_NEAR(got->left, want.left, 1) << what << ": " << *got << " for " << want;
    EXPECT_NEAR(got->top, want.top, 1) << what << ": " << *got << " for " << want;
    EXPECT_NEAR(got->right, want.right, 1) << what << ": " << *got << " for " << want;
    EXPECT_NEAR(got->bottom, want.bottom, 1) << what << ": " << *got << " for " << want;
}

// The mean R, G, B of a region.
struct Mean {
    double r = 0, g = 0, b = 0;
    double grey_spread() const { return std::max({r, g, b}) - std::min({r, g, b}); }
    double largest_gap(const Mean& o) const {
        return std::max({std::abs(r - o.r), std::abs(g - o.g), std::abs(b - o.b)});
    }
};
std::ostream& operator<<(std::ostream& os, const Mean& m) {
    return os << "(" << m.r << ", " << m.g << ", " << m.b << ")";
}
Mean mean(const Image& image, const Rect& rect) {
    Mean m;
    double n = 0;
    for (int y = std::max(rect.top, 0); y < std::min<int>(rect.bottom, image.height); ++y) {
        for (int x = std::max(rect.left, 0); x < std::min<int>(rect.right, image.width); ++x) {
            const auto& p = image.at(x, y);
            m.r += p[0];
            m.g += p[1];
            m.b += p[2];
            ++n;
        }
    }
    if (n > 0) m = {m.r / n, m.g / n, m.b / n};
    return m;
}

// Where the still red box and a stretch of black background lie in a
// picture of the media's size.
constexpr Rect kRedBox{112, 56, 144, 80};
constexpr Rect kBackground{4, 44, 24, 84};

// What the whole program shares: the media, the project and the
// application with its render sessions. Render workers outlive a test, so
// the application lives as long as the program does.
struct Environment {
    test::ScratchDir scratch{"live-previews"};
    std::optional<types::MediaItem> media;
    std::shared_ptr<state::app::AppState> state;
    mlt_engine::MltDiagnostics diagnostics;
    app_render_sessions::RenderSessions sessions;
    ipc::testing::FakeApp app;
    std::shared_ptr<preview::testing::FakeViewHost> host = std::make_shared<preview::testing::FakeViewHost>();
    std::shared_ptr<preview::MetalPreviewState> preview = std::make_shared<preview::MetalPreviewState>();
    ipc::CommandDispatcher dispatcher;
    std::string failure;

    types::Sequence sequence(const Ids& of, std::uint32_t width, std::uint32_t height) const {
        return test::one_clip_sequence({.media = media->id, .width = width, .height = height, .fps = 25, .start = 1,
                                        .length = 2, .sequence = of.sequence, .track = of.track, .clip = of.clip});
    }

    void set_up() {
        // Two seconds at 25 fps: the white box 32 × 24 at y = 12 moving two
        // pixels right a frame, the red box still.
        const fs::path source = scratch.path() / "boxes.mp4";
        if (!test::make_media_with_ffmpeg(
                source, "-f lavfi -i \"color=c=black:s=160x90:r=25:d=2[bg];color=c=white:s=32x24:r=25:d=2[box];"
                        "[bg][box]overlay=x='8+2*n':y=12,drawbox=x=112:y=56:w=32:h=24:color=red:t=fill\" "
                        "-pix_fmt yuv420p -c:v libx264 -g 1 -crf 8")) {
            failure = "ffmpeg could not make the clip";
            return;
        }
        media = test::probe_media_item(source);
        if (!media) {
            failure = "the clip could not be probed";
            return;
        }
        types::ProjectState project;
        project.media_items = {*media};
        project.sequences.push_back(sequence(kDrag, kWidth, kHeight));
        project.sequences.push_back(sequence(kPlain, kWidth, kHeight));
        project.sequences.push_back(sequence(kGraded, kWidth, kHeight));
        clip_of(project.sequences.back()).color_ops = strong_grade();
        project.sequences.push_back(sequence(kTinted, kWidth, kHeight));
        clip_of(project.sequences.back())
            .effects.push_back(types::VideoEffect{utils::Uuid::v4(), true,
                                                  types::effect_kind::Tint{"#000000", "#FF0000", 100.0},
                                                  std::nullopt, {}});
        // Full HD stored with pixels 1.333 times wider than high.
        project.sequences.push_back(sequence(kAnamorphic, 1920, 1080));
        project.sequences.back().pixel_aspect_ratio = 1.333f;

        auto frames = std::make_shared<runtime::BlockingLocked<mlt_engine::MltFrameCache>>(
            std::in_place, "mlt_frame_cache", scratch.path() / "frames", 64u << 20, 64u << 20);
        state = std::make_shared<state::app::AppState>(std::move(project), 10, std::move(frames));

        app.managed().manage(std::make_shared<mlt::MltRuntime>(mlt::test::real_runtime()));
        sessions = app_render_sessions::start_render_sessions(mlt::test::real_runtime(), diagnostics,
                                                              app_render_sessions::render_workers());
        app_render_sessions::manage_render_sessions(app.managed(), sessions);
        state::manage_project_sessions(app.managed(), std::make_shared<state::ProjectSessions>(state));
        app.managed().manage(std::shared_ptr<preview::NativeViewHost>(host));
        host->add("main");
        app.managed().manage(preview);
        for (auto registered : {router::register_commands(dispatcher), spatial_preview::register_commands(dispatcher),
                                color_preview::register_commands(dispatcher),
                                effect_preview::register_commands(dispatcher), program::register_commands(dispatcher)}) {
            if (!registered) {
                failure = "a command did not register: " + registered.error().to_string();
                return;
            }
        }
        // The Program monitor: a software surface of the sequences' size.
        if (auto init = preview->init_on_window(app, "main"); !init) {
            failure = "the preview did not start: " + init.error().to_string();
            return;
        }
        preview->update_bounds_seq(preview::PreviewBounds{.width = kWidth, .height = kHeight}, 1, app);
    }
};

Environment* environment = nullptr;

class LivePreviews : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (environment == nullptr) {
            environment = new Environment;  // for the program's life (see Environment)
            environment->set_up();
        }
    }
    void SetUp() override { ASSERT_TRUE(env().failure.empty()) << env().failure; }

    static Environment& env() { return *environment; }

    static std::string call(const std::string& command, json args) {
        ipc::testing::Recorder r;
        EXPECT_TRUE(env().dispatcher.invoke(ipc::testing::make_call(command, std::move(args), "main", &env().app, r)));
        return ipc::testing::show(r.wait());
    }
    static json answer(const std::string& command, json args) {
        const std::string shown = call(command, std::move(args));
        EXPECT_TRUE(shown.starts_with("json:")) << command << ": " << shown;
        if (!shown.starts_with("json:")) return nullptr;
        return json::parse(shown.substr(5), nullptr, false);
    }
    static std::string scrub(const Ids& s, double t) {
        return call("metal_scrub", {{"sequenceId", s.sequence_text()}, {"timeSecs", t}});
    }

    // The last frame the Program monitor presented.
    static Image program_picture() {
        for (const auto& [label, window] : env().host->windows) {
            for (const auto& view : window->views) {
                if (view->alive && view->presented && view->last_frame) {
                    return Image::from(view->last_frame->bgra.data(), view->last_frame->width,
                                       view->last_frame->height, true);
                }
            }
        }
        ADD_FAILURE() << "the Program monitor presented nothing";
        return {};
    }
    static int program_presents() {
        int presents = 0;
        for (const auto& [label, window] : env().host->windows) {
            for (const auto& view : window->views) {
                if (view->alive && view->presented) presents += view->frames_presented;
            }
        }
        return presents;
    }

    static void edit_drag_clip(const std::function<void(types::clip::Clip&)>& edit) {
        {
            auto project = runtime::block_on(env().state->project.project.write());
            for (types::Sequence& s : project->sequences) {
                if (s.id == kDrag.sequence) edit(clip_of(s));
            }
        }
        env().state->bump_sequence_version();
    }
};

// --- the transform drag ---

// The dragged clip's outline along the frame's edges, its anchor between the
// two boxes and its rotation handle at the top, in the monitor's units (the
// frame is kWidth × kHeight of them).
json drag_chrome() {
    return {{"corners", {{0, 0}, {kWidth, 0}, {kWidth, kHeight}, {0, kHeight}}},
            {"anchor", {80, 46}},
            {"rotate", {80, 0}}};
}

// Activates as the page does, standing in for the widget's paint clock: the
// first spatial picture's presentation watch is answered "on screen".
json activate(std::uint64_t baseline) {
    ipc::testing::Recorder r;
    EXPECT_TRUE(environment->dispatcher.invoke(ipc::testing::make_call(
        "activate_program_spatial_baseline", json{{"baselineId", baseline}}, "main", &environment->app, r)));
    std::uint64_t key = 0;
    environment->preview->with_inner(
        [&](preview::MetalPreviewInner& inner) { key = inner.program.view.presentation_key(); });
    for (int i = 0; i < 1000 && r.count() == 0; ++i) {
        if (auto completion = preview::presentation::take(key)) {
            completion->presented(true);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string shown = ipc::testing::show(r.wait());
    return shown.starts_with("json:") ? json::parse(shown.substr(5)) : json(shown);
}

json move(std::uint64_t baseline, double dx, double dy, std::uint32_t width = kWidth, std::uint32_t height = kHeight) {
    ipc::testing::Recorder r;
    EXPECT_TRUE(environment->dispatcher.invoke(
        ipc::testing::make_call("preview_program_spatial_delta",
                                json{{"baselineId", baseline}, {"deltaXPx", dx}, {"deltaYPx", dy},
                                     {"sequenceWidth", width}, {"sequenceHeight", height}},
                                "main", &environment->app, r)));
    const std::string shown = ipc::testing::show(r.wait());
    EXPECT_TRUE(shown.starts_with("json:")) << shown;
    return shown.starts_with("json:") ? json::parse(shown.substr(5)) : json();
}

// Whether a bluish chrome pixel lies within 2 pixels of (x, y).
bool chrome_near(const Image& image, int x, int y) {
    for (int j = y - 2; j <= y + 2; ++j) {
        for (int i = x - 2; i <= x + 2; ++i) {
            if (i < 0 || j < 0 || i >= static_cast<int>(image.width) || j >= static_cast<int>(image.height)) continue;
            const auto& p = image.at(i, j);
            if (p[2] > 60 && p[2] > p[0] + 30) return true;
        }
    }
    return false;
}

TEST_F(LivePreviews, ADragMovesTheRenderedClipByItsDeltaAndTheCommittedMoveRendersThere) {
    ASSERT_EQ(scrub(kDrag, kAt), R"(json:{"painted":true})");
    const Image rendered = program_picture();
    const std::optional<Rect> start = white_box(rendered);
    ASSERT_TRUE(start) << "the rendered frame shows no white box";

    const json prepared = answer("prepare_program_spatial_baseline", {{"sequenceId", kDrag.sequence_text()},
                                                                      {"timeSecs", kAt},
                                                                      {"clipId", kDrag.clip_text()},
                                                                      {"chrome", drag_chrome()},
                                                                      {"chromeExtent", {kWidth, kHeight}}});
    ASSERT_EQ(prepared["ready"], true) << prepared.dump();
    EXPECT_TRUE(prepared["reason"].is_null());
    const std::uint64_t baseline = prepared["baselineId"].get<std::uint64_t>();
    ASSERT_NE(baseline, 0u);

    // The first picture of the drag is the rendered frame itself: the
    // clip's source raster at this frame, placed as the render placed it.
    ASSERT_EQ(activate(baseline), true);
    const Image activated = program_picture();
    expect_near_box(white_box(activated), *start, "activated");
    EXPECT_LT(mean(activated, kRedBox.inset(3)).largest_gap(mean(rendered, kRedBox.inset(3))), 4);
    EXPECT_TRUE(chrome_near(activated, 80, 46)) << "the anchor of the chrome";

    // Each delta is from the drag's start; the sequence size turns it into
    // a fraction of the frame, and an axis without a size stays.
    struct Case {
        const char* what;
        double dx, dy;
        std::uint32_t width;
        int moved_x, moved_y;
    };
    const Case cases[] = {
        {"right and up", 40, -10, kWidth, 40, -10},
        {"left and down", -20, 30, kWidth, -20, 30},
        {"no width: vertical only", 40, 20, 0, 0, 20},
        {"back at the start", 0, 0, kWidth, 0, 0},
        {"right and up again", 40, -10, kWidth, 40, -10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = program_presents();
        const json shown = move(baseline, c.dx, c.dy, c.width);
        ASSERT_EQ(shown["presented"], true) << shown.dump();
        EXPECT_EQ(shown["inputToPresentMs"], shown["nativeMs"]);
        EXPECT_GT(program_presents(), before);
        const Image picture = program_picture();
        expect_near_box(white_box(picture), start->moved(c.moved_x, c.moved_y), c.what);
        EXPECT_LT(mean(picture, kRedBox.moved(c.moved_x, c.moved_y).inset(3)).largest_gap(mean(rendered, kRedBox.inset(3))),
                  4);
        // The chrome goes along by the same fraction of its extent.
        EXPECT_TRUE(chrome_near(picture, 80 + c.moved_x, 46 + c.moved_y));
        if (c.moved_x != 0 || c.moved_y != 0) {
            EXPECT_FALSE(chrome_near(picture, 80, 46));
        }
    }
    const Image dragged = program_picture();

    // A delta of many widths takes the clip out of the frame.
    const json far = move(baseline, 100000, 0);
    EXPECT_EQ(far["presented"], true);
    EXPECT_FALSE(white_box(program_picture())) << "moved by 8 widths";

    // The end of the drag: the baseline goes, and the page commits the move
    // as the clip's position; the render then shows the clip where the drag
    // showed it.
    EXPECT_EQ(call("release_program_spatial_baseline", {{"baselineId", baseline}}), "json:null");
    EXPECT_EQ(move(baseline, 40, -10)["presented"], false) << "a released baseline";
    edit_drag_clip([](types::clip::Clip& clip) {
        clip.spatial.position = types::Static<types::Position>{
            types::Position{types::DimensionValue::px(40), types::DimensionValue::px(-10)}};
    });
    ASSERT_EQ(scrub(kDrag, kAt), R"(json:{"painted":true})");
    const Image committed = program_picture();
    expect_near_box(white_box(committed), *white_box(dragged), "committed");
    EXPECT_LT(mean(committed, kRedBox.moved(40, -10).inset(3)).largest_gap(mean(dragged, kRedBox.moved(40, -10).inset(3))),
              4);
    edit_drag_clip([](types::clip::Clip& clip) { clip.spatial.position.reset(); });
}

TEST_F(LivePreviews, DragsThatCannotBeShownFaithfullyAreRefusedWithTheirReason) {
    ASSERT_EQ(scrub(kDrag, kAt), R"(json:{"painted":true})");
    struct Case {
        const char* what;
        const Ids& sequence;
        json args;
        std::string reason;
    };
    const Case cases[] = {
        {"the gap before the clip", kDrag, {{"timeSecs", 0.5}}, "selected clip is not active"},
        {"a clip of another sequence", kDrag, {{"clipId", kPlain.clip_text()}}, "clip not found"},
        {"a graded clip", kGraded, {}, "clip has color operations"},
        {"a clip with an effect", kTinted, {}, "clip has video effects"},
        {"a dry run", kDrag, {{"plan", true}}, "no cut"},
        {"a dry run of a clip the session render isolates", kDrag, {{"plan", true}, {"previewEffectsEnabled", true}},
         "cut planned"},
        // The raster renders, but the monitor shows frame 37, not 62.
        {"a frame the monitor does not show", kDrag, {{"timeSecs", 2.5}}, "Program frame changed during render"},
    };
    for (const Case& c : cases) {
        json args = {{"sequenceId", c.sequence.sequence_text()}, {"timeSecs", kAt}, {"clipId", c.sequence.clip_text()}};
        if (!c.args.is_null()) args.update(c.args);
        const json reply = answer("prepare_program_spatial_baseline", args);
        EXPECT_EQ(reply["ready"], false) << c.what;
        EXPECT_EQ(reply["baselineId"], 0) << c.what;
        EXPECT_EQ(reply["reason"], c.reason) << c.what;
    }
    bool none_stored = false;
    env().preview->with_inner(
        [&](preview::MetalPreviewInner& inner) { none_stored = inner.spatial_baselines.empty(); });
    EXPECT_TRUE(none_stored);
}

// --- the live colour preview ---

TEST_F(LivePreviews, ColourBaselinesOfClipsTheGradeCannotBeDrawnOverAreRefused) {
    struct Case {
        const char* what;
        const Ids& sequence;
        double at;
        std::string clip;
        std::string reason;
    };
    const Case cases[] = {
        {"the gap before the clip", kPlain, 0.5, kPlain.clip_text(), "0 active layers"},
        {"a clip with an effect", kTinted, kAt, kTinted.clip_text(), "clip has video effects"},
        {"a clip of another sequence", kPlain, kAt, kDrag.clip_text(), "clip not found"},
    };
    for (const Case& c : cases) {
        const json reply = answer("prepare_program_color_baseline",
                                  {{"sequenceId", c.sequence.sequence_text()}, {"timeSecs", c.at}, {"clipId", c.clip}});
        EXPECT_EQ(reply["ready"], false) << c.what;
        EXPECT_EQ(reply["baselineId"], 0) << c.what;
        EXPECT_EQ(reply["reason"], c.reason) << c.what;
    }
}

json delta(double exposure, double saturation_log2_ratio) {
    return json::array({exposure, 0, saturation_log2_ratio, 0, 0, 0, 0, 0, 0, 0});
}

json color_ops_json(const types::ColorOps& ops) { return json::parse(*tavik::json::to_text(ops)); }

TEST_F(LivePreviews, AStrongGradeDarkensAndGreysThePictureAlikeOnTheQuickAndTheFullPath) {
    // The plain frame as rendered.
    ASSERT_EQ(scrub(kPlain, kAt), R"(json:{"painted":true})");
    const Image plain = program_picture();
    const std::optional<Rect> box = white_box(plain);
    ASSERT_TRUE(box);
    const Rect white = box->inset(3);
    const Rect red = kRedBox.inset(3);
    const Mean plain_white = mean(plain, white);
    const Mean plain_red = mean(plain, red);
    ASSERT_GT(plain_red.r, plain_red.g + 100) << plain_red;

    // The quick path presents the frame on screen again, as rendered.
    const json unchanged = answer("preview_program_color_delta", {{"delta", delta(0, 0)}});
    EXPECT_EQ(unchanged["presented"], true) << "a freshly rendered frame: " << unchanged.dump();
    EXPECT_LT(mean(program_picture(), white).largest_gap(plain_white), 1.5);

    // One stop down and no colour.
    ASSERT_EQ(scrub(kPlain, kAt), R"(json:{"painted":true})");
    const json quick = answer("preview_program_color_delta", {{"delta", delta(-1, -8)}});
    ASSERT_EQ(quick["presented"], true) << quick.dump();
    const Image quick_picture = program_picture();
    const Mean quick_white = mean(quick_picture, white);
    const Mean quick_red = mean(quick_picture, red);
    EXPECT_NEAR(quick_white.g, plain_white.g / 2, 12) << quick_white << " from " << plain_white;
    EXPECT_LT(quick_red.grey_spread(), 6) << quick_red;
    EXPECT_LT(quick_red.r, plain_red.r / 2) << quick_red;
    EXPECT_LT(mean(quick_picture, kBackground).largest_gap(mean(plain, kBackground)), 3) << "black stays black";
    // Each delta starts again from the frame on screen.
    ASSERT_EQ(answer("preview_program_color_delta", {{"delta", delta(-1, -8)}})["presented"], true);
    EXPECT_LT(mean(program_picture(), white).largest_gap(quick_white), 1.5);

    // The same grade rendered by MLT on a clip that carries it.
    ASSERT_EQ(scrub(kGraded, kAt), R"(json:{"painted":true})");
    const Image graded = program_picture();
    EXPECT_LT(mean(graded, white).g, plain_white.g - 60) << mean(graded, white);
    // The quick path never brings back a frame shown before the one on screen.
    const json again = answer("preview_program_color_delta", {{"delta", delta(0, 0)}});
    EXPECT_EQ(again["presented"], true) << again.dump();
    EXPECT_LT(mean(program_picture(), white).largest_gap(mean(graded, white)), 1.5)
        << mean(program_picture(), white) << " presented, " << mean(graded, white) << " on screen";

    // The full path: the baseline is that frame with the clip's grade taken
    // out, drawn through the grade the page sends.
    const json prepared = answer("prepare_program_color_baseline", {{"sequenceId", kGraded.sequence_text()},
                                                                    {"timeSecs", kAt},
                                                                    {"clipId", kGraded.clip_text()}});
    ASSERT_EQ(prepared["ready"], true) << prepared.dump();
    EXPECT_NEAR(prepared["clipLocalSecs"].get<double>(), 0.5, 1e-9);
    EXPECT_EQ(prepared["sourceWidth"], kWidth);
    EXPECT_EQ(prepared["sourceHeight"], kHeight);
    EXPECT_EQ(prepared["fpsNum"], 25);
    EXPECT_EQ(prepared["fpsDen"], 1);
    const std::uint64_t baseline = prepared["baselineId"].get<std::uint64_t>();
    const auto grade_with = [&](const types::ColorOps& ops) {
        return answer("preview_program_color_grade", {{"baselineId", baseline},
                                                      {"colorOps", color_ops_json(ops)},
                                                      {"clipLocalSecs", prepared["clipLocalSecs"]},
                                                      {"sourceWidth", prepared["sourceWidth"]},
                                                      {"sourceHeight", prepared["sourceHeight"]},
                                                      {"fpsNum", prepared["fpsNum"]},
                                                      {"fpsDen", prepared["fpsDen"]}});
    };

    const json neutral = grade_with({});
    ASSERT_EQ(neutral["presented"], true) << neutral.dump();
    const Image ungraded = program_picture();
    EXPECT_LT(mean(ungraded, white).largest_gap(plain_white), 4) << mean(ungraded, white) << " for " << plain_white;
    EXPECT_LT(mean(ungraded, red).largest_gap(plain_red), 4) << mean(ungraded, red) << " for " << plain_red;

    const json full = grade_with(strong_grade());
    ASSERT_EQ(full["presented"], true) << full.dump();
    EXPECT_TRUE(full["reason"].is_null());
    const Image full_picture = program_picture();
    for (const auto& [what, region] : {std::pair{"white box", white}, std::pair{"red box", red},
                                       std::pair{"background", kBackground}}) {
        SCOPED_TRACE(what);
        const Mean full_mean = mean(full_picture, region);
        EXPECT_LT(full_mean.largest_gap(mean(graded, region)), 6)
            << full_mean << " drawn, " << mean(graded, region) << " rendered";
    }
    // The quick path works on display values and the full grade on linear
    // light, as the render does: they agree in direction, not in value.
    EXPECT_LT(mean(quick_picture, white).g, mean(full_picture, white).g) << mean(quick_picture, white);

    EXPECT_EQ(call("release_program_color_baseline", {{"baselineId", baseline}}), "json:null");
    const json released = grade_with(strong_grade());
    EXPECT_EQ(released["presented"], false);
    EXPECT_EQ(released["reason"], "baseline unavailable");
}

// --- the Effect Controls still ---

std::vector<std::uint8_t> png_bytes(const std::string& shown) {
    EXPECT_TRUE(shown.starts_with("json:")) << shown.substr(0, 200);
    if (!shown.starts_with("json:")) return {};
    return json::parse(shown.substr(5)).get<std::vector<std::uint8_t>>();
}

bool on_path(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(LivePreviews, TheEffectStillIsAPngAtItsPreviewSizeThatShowsTheEffect) {
    const auto still = [](const Ids& s, std::optional<double> scale) {
        json args = {{"sequenceId", s.sequence_text()}, {"timeSecs", kAt}};
        if (scale) args["scale"] = *scale;
        return call("render_effect_preview_frame", args);
    };
    struct Case {
        const char* what;
        const Ids& sequence;
        std::optional<double> scale;
        std::uint32_t width, height;
    };
    const Case cases[] = {
        {"full size", kPlain, std::nullopt, kWidth, kHeight},
        {"half", kPlain, 0.5, kWidth / 2, kHeight / 2},
        {"half, with the effect", kTinted, 0.5, kWidth / 2, kHeight / 2},
        // 1920 × 1.333 × 0.25 = 639.84: square pixels at the display aspect.
        {"a quarter of anamorphic full HD", kAnamorphic, 0.25, 640, 270},
    };
    std::vector<Image> images;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> png = png_bytes(still(c.sequence, c.scale));
        auto decoded = utils::decode_png_rgba(png, 1u << 24);
        ASSERT_TRUE(decoded) << decoded.error();
        EXPECT_EQ(decoded->width, c.width);
        EXPECT_EQ(decoded->height, c.height);
        images.push_back(Image::from(decoded->rgba.data(), decoded->width, decoded->height, false));
        if (on_path("pngcheck")) {
            const fs::path file = env().scratch.path() / "still.png";
            std::ofstream(file, std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
            EXPECT_EQ(std::system(("pngcheck -q '" + file.string() + "' >/dev/null").c_str()), 0);
        }
    }
    const Image& full = images[0];
    const Image& half = images[1];
    const Image& tinted = images[2];
    const Image& anamorphic = images[3];

    // The full-size still is the rendered frame: the box where the monitor
    // shows it.
    ASSERT_EQ(scrub(kPlain, kAt), R"(json:{"painted":true})");
    const std::optional<Rect> box = white_box(full);
    ASSERT_TRUE(box);
    expect_near_box(white_box(program_picture()), *box, "on the monitor");

    // The effect maps white to red and leaves black black.
    const std::optional<Rect> half_box = white_box(half);
    ASSERT_TRUE(half_box);
    expect_near_box(half_box, {box->left / 2, box->top / 2, (box->right + 1) / 2, (box->bottom + 1) / 2}, "halved");
    const Mean shown = mean(tinted, half_box->inset(2));
    EXPECT_GT(shown.r, 180) << shown;
    EXPECT_LT(shown.g, 60) << shown;
    EXPECT_LT(shown.b, 60) << shown;
    EXPECT_LT(mean(tinted, {2, 22, 12, 42}).largest_gap(mean(half, {2, 22, 12, 42})), 8) << "the background";

    // Anamorphic pixels are widened: the 32 × 24 box keeps its shape.
    const std::optional<Rect> wide = white_box(anamorphic);
    ASSERT_TRUE(wide);
    const double aspect = double(wide->right - wide->left) / double(wide->bottom - wide->top);
    EXPECT_NEAR(aspect, 32.0 / 24.0, 0.08) << *wide;

    // Any other scale fails after the render, naming the scale.
    EXPECT_EQ(still(kPlain, 0.3),
              "error:{\"code\":\"PlaybackError\",\"details\":\"invalid Effect Controls preview geometry or scale 0.3; "
              "expected Full, 1/2, 1/4, or 1/8\"}");
}

// The effect browser's look at an effect before it is applied: the still of
// a copy with the effect added, the project and its own graph untouched.
TEST_F(LivePreviews, AnEffectNotYetAppliedShowsOnTheStillAndTheProjectStaysAsItWas) {
    const auto still = [](json extra) {
        json args = {{"sequenceId", kPlain.sequence_text()}, {"timeSecs", kAt}, {"scale", 0.5}};
        if (extra.is_object()) args.update(extra);
        const std::vector<std::uint8_t> png = png_bytes(call("render_effect_preview_frame", args));
        auto decoded = utils::decode_png_rgba(png, 1u << 24);
        EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error());
        return decoded ? Image::from(decoded->rgba.data(), decoded->width, decoded->height, false) : Image{};
    };
    const Rect red_half{kRedBox.left / 2 + 2, kRedBox.top / 2 + 2, kRedBox.right / 2 - 2, kRedBox.bottom / 2 - 2};
    const Image before = still({});
    ASSERT_EQ(before.width, kWidth / 2);
    ASSERT_GT(mean(before, red_half).grey_spread(), 120) << mean(before, red_half);

    // A tint at its defaults maps black to black and white to white: grey.
    const Image tinted = still({{"clipId", kPlain.clip_text()}, {"effectType", "Tint"}});
    ASSERT_EQ(tinted.width, kWidth / 2);
    EXPECT_LT(mean(tinted, red_half).grey_spread(), 12) << mean(tinted, red_half);
    EXPECT_EQ(effect_preview::effect_preview_graph_holds(effect_preview::effect_preview_sequence_id(
                  kPlain.sequence, {kPlain.clip, "Tint"})),
              0);

    // The sequence's own frames, its clip and its history are as before.
    EXPECT_GT(mean(still({}), red_half).grey_spread(), 120);
    ASSERT_EQ(scrub(kPlain, kAt), R"(json:{"painted":true})");
    EXPECT_GT(mean(program_picture(), kRedBox.inset(2)).grey_spread(), 120) << "on the monitor";
    {
        auto project = runtime::block_on(env().state->project.project.read());
        for (const types::Sequence& s : project->sequences) {
            if (s.id == kPlain.sequence) EXPECT_TRUE(s.tracks[0].clips[0].get_if<types::clip::Clip>()->effects.empty());
        }
    }

    // The edit's refusal, before any render.
    EXPECT_EQ(call("render_effect_preview_frame", {{"sequenceId", kPlain.sequence_text()},
                                                   {"timeSecs", kAt},
                                                   {"clipId", kPlain.clip_text()},
                                                   {"effectType", "NoSuchEffect"}}),
              R"(error:{"code":"EditRejected","details":"Unknown video effect type: NoSuchEffect"})");
}

}  // namespace
}  // namespace tavik::commands::metal_preview::program
