// The native program monitor on the real shell window, on a virtual X
// display: a test page (one flat colour, a click counter) in the main
// window, the monitor initialised and placed by bounds with sequence
// numbers, a known frame presented; a screenshot of the root window shows
// the frame's exact pixels in the panel and the page in the cut-outs, clicks
// inside the monitor reach the page, and a new layout epoch hides the
// monitor until its bounds arrive. A lost device comes back by itself with
// the monitor showing frames again, and a monitor drag driven by xdotool
// ends where the pointer is let go. Without a display it skips.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_definition.hpp"
#include "platform/gtk/gtk_app.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "preview/gpu_recovery.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/native_drag.hpp"
#include "preview/window_setup.hpp"

namespace tavik {
namespace {

platform::gtk::GtkShell* g_shell = nullptr;
// The shell's other window at start-up: not an editor window, so a monitor
// there is one torn off.
constexpr const char* kSecondWindow = "project-manager";

constexpr const char* kPage = R"(<!doctype html><html><head><style>
html, body { margin: 0; height: 100%; background: #20c040; }
</style></head><body><script>
let clicks = 0;
document.addEventListener('click', () => { clicks += 1; document.title = 'clicks=' + clicks; });
document.title = 'clicks=0';
</script></body></html>)";

// Page colour, and the frame's four quadrants (B, G, R as stored; opaque).
constexpr std::array<std::uint8_t, 3> kPageRgb{0x20, 0xc0, 0x40};
constexpr std::array<std::array<std::uint8_t, 3>, 4> kQuadrantRgb{{{250, 10, 10}, {10, 250, 10}, {10, 10, 250}, {240, 240, 20}}};

template <typename T>
T on_main(std::function<T()> work) {
    std::promise<T> done;
    g_shell->run_on_main([&] { done.set_value(work()); });
    return done.get_future().get();
}

template <typename Check>
bool eventually(Check check, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {  // generous: the machine may be loaded
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 65536> buffer{};
        std::size_t n = 0;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
        ::pclose(pipe);
    }
    return out;
}

// The root window as xwd writes it (ZPixmap, 24 or 32 bits a pixel).
struct Screenshot {
    std::uint32_t width = 0, height = 0, bytes_per_line = 0, byte_order = 0, bytes_per_pixel = 0;
    std::uint32_t red_mask = 0, green_mask = 0, blue_mask = 0;
    std::string data;
    std::size_t pixels_at = 0;

    static std::uint32_t be32(const std::string& s, std::size_t at) {
        return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
               (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
    }
    static std::optional<Screenshot> take() {
        Screenshot s;
        s.data = run("xwd -root -silent");
        if (s.data.size() < 100) return std::nullopt;
        const std::uint32_t header = be32(s.data, 0);
        s.width = be32(s.data, 4 * 4);
        s.height = be32(s.data, 5 * 4);
        s.byte_order = be32(s.data, 7 * 4);
        s.bytes_per_pixel = be32(s.data, 11 * 4) / 8;
        s.bytes_per_line = be32(s.data, 12 * 4);
        s.red_mask = be32(s.data, 14 * 4);
        s.green_mask = be32(s.data, 15 * 4);
        s.blue_mask = be32(s.data, 16 * 4);
        const std::uint32_t colors = be32(s.data, 19 * 4);
        s.pixels_at = header + std::size_t{colors} * 12;
        if ((s.bytes_per_pixel != 3 && s.bytes_per_pixel != 4) || s.bytes_per_line < s.width * s.bytes_per_pixel ||
            s.data.size() < s.pixels_at + std::size_t{s.bytes_per_line} * s.height) {
            return std::nullopt;
        }
        return s;
    }
    static std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) {
            mask >>= 1;
            ++shift;
        }
        return std::uint8_t((pixel >> shift) & 0xff);
    }
    std::array<std::uint8_t, 3> rgb(int x, int y) const {
        const std::size_t at = pixels_at + std::size_t(y) * bytes_per_line + std::size_t(x) * bytes_per_pixel;
        std::uint32_t p = 0;
        for (std::uint32_t k = 0; k < bytes_per_pixel; ++k) {
            const auto byte = std::uint32_t(std::uint8_t(data[at + k]));
            p |= byte_order == 0 ? byte << (8 * k) : byte << (8 * (bytes_per_pixel - 1 - k));
        }
        return {channel(p, red_mask), channel(p, green_mask), channel(p, blue_mask)};
    }
};

std::string hex(const std::array<std::uint8_t, 3>& c) {
    char out[8];
    std::snprintf(out, sizeof out, "#%02x%02x%02x", c[0], c[1], c[2]);
    return out;
}

class NativePreviewX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (g_shell == nullptr) GTEST_SKIP() << "no display";
    }

    static platform::gtk::ShellWindow& main_window() { return *g_shell->find("main"); }

    static std::string title() {
        return on_main<std::string>([] {
            const char* t = webkit_web_view_get_title(main_window().view);
            return std::string(t != nullptr ? t : "");
        });
    }

    // The webview's top left on the screen.
    static std::pair<int, int> page_origin(const char* label = "main") {
        return on_main<std::pair<int, int>>([label] {
            platform::gtk::ShellWindow& window = *g_shell->find(label);
            int x = 0, y = 0;
            gdk_window_get_origin(gtk_widget_get_window(window.window), &x, &y);
            int dx = 0, dy = 0;
            gtk_widget_translate_coordinates(GTK_WIDGET(window.view), window.window, 0, 0, &dx, &dy);
            return std::pair{x + dx, y + dy};
        });
    }

    static bool attached(preview::MetalPreviewState& state) {
        return on_main<bool>([&state] {
            bool out = false;
            state.with_inner([&](preview::MetalPreviewInner& inner) { out = inner.program.view.has_superview(); });
            return out;
        });
    }
};

preview::PresentFrameArgs quadrant_frame(std::uint32_t w, std::uint32_t h) {
    auto texture = preview::gpu::Texture::make("test-frame", w, h);
    for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
            const auto& c = kQuadrantRgb[(y < h / 2 ? 0 : 2) + (x < w / 2 ? 0 : 1)];
            std::uint8_t* px = &texture->bgra[(std::size_t(y) * w + x) * 4];
            px[0] = c[2];
            px[1] = c[1];
            px[2] = c[0];
            px[3] = 255;
        }
    }
    preview::PresentFrameArgs args;
    args.source = texture;
    args.source_size = {w, h};
    args.sequence_size = {w, h};
    return args;
}

TEST_F(NativePreviewX11, TheMonitorShowsItsFrameOverThePageAndLetsClicksThrough) {
    ASSERT_TRUE(g_shell->set_outer_position("main", {0, 0}));
    ASSERT_TRUE(g_shell->set_inner_size("main", {900, 640}));
    ASSERT_TRUE(g_shell->show_window("main"));
    on_main<bool>([] {
        webkit_web_view_load_html(main_window().view, kPage, nullptr);
        return true;
    });
    ASSERT_TRUE(eventually([] { return title() == "clicks=0"; }, std::chrono::seconds(90))) << title();
    ASSERT_TRUE(on_main<bool>([] { return window_setup::apply_transparent_window(*g_shell, "main").has_value(); }));
    // A see-through window: an alpha visual and a webview without a background of its own.
    EXPECT_TRUE(on_main<bool>([] {
        GdkRGBA background{};
        webkit_web_view_get_background_color(main_window().view, &background);
        GdkVisual* visual = gtk_widget_get_visual(main_window().window);
        return background.alpha == 0 && visual != nullptr && gdk_visual_get_depth(visual) == 32;
    }));

    auto state = std::make_shared<preview::MetalPreviewState>();
    ASSERT_TRUE(g_shell->managed().manage(state));
    ASSERT_TRUE(on_main<bool>([&] { return state->init_on_window(*g_shell, "main").has_value(); }));

    // Bounds with sequence numbers: the later sequence wins, an older one is dropped.
    const preview::PreviewBounds bounds{.x = 120, .y = 90, .width = 320, .height = 180};
    on_main<bool>([&] {
        state->update_bounds_seq({.x = 10, .y = 10, .width = 64, .height = 36}, 1, *g_shell);
        state->update_bounds_seq(bounds, 2, *g_shell);
        state->update_bounds_seq({.x = 10, .y = 10, .width = 64, .height = 36}, 1, *g_shell);
        return true;
    });
    ASSERT_TRUE(state->wait_for_bounds_ack(2, std::chrono::seconds(20)));
    on_main<bool>([&] {
        state->set_mask("program", {{bounds.x + 200, bounds.y + 20, 60, 40, 0}}, false);
        return true;
    });

    // Presented on a paint thread; the watch answers once the frame clock painted it.
    std::future<bool> presented;
    std::optional<preview::PresentationWatch> watch;
    ASSERT_TRUE(state->with_inner([&](preview::MetalPreviewInner& inner) {
        auto [w, on_screen] = inner.program.view.watch_next_present();
        watch.emplace(std::move(w));
        presented = std::move(on_screen);
        const auto size = inner.program.surface->size();
        ASSERT_EQ(size.width, 320u);
        ASSERT_EQ(inner.program.surface->present_frame_with_spatial_chrome(*inner.gpu, quadrant_frame(320, 180),
                                                                           std::nullopt, std::nullopt),
                  true);
    }));
    ASSERT_EQ(presented.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(presented.get());

    const auto [ox, oy] = page_origin();
    const int px = ox + int(bounds.x);
    const int py = oy + int(bounds.y);
    // Quadrant centres, the panel's corners, the cut-out and the page outside.
    struct Probe {
        int x, y;
        std::array<std::uint8_t, 3> rgb;
    };
    const std::vector<Probe> shown{{px + 40, py + 45, kQuadrantRgb[0]},   {px + 240, py + 135, kQuadrantRgb[3]},
                                   {px + 40, py + 135, kQuadrantRgb[2]},  {px, py, kQuadrantRgb[0]},
                                   {px + 319, py + 179, kQuadrantRgb[3]}, {px + 230, py + 40, kPageRgb},
                                   {px - 1, py + 50, kPageRgb},           {px + 320, py + 50, kPageRgb}};
    std::string mismatch;
    ASSERT_TRUE(eventually([&] {
        auto shot = Screenshot::take();
        if (!shot) return false;
        mismatch.clear();
        for (const Probe& p : shown) {
            if (shot->rgb(p.x, p.y) != p.rgb) {
                mismatch += "(" + std::to_string(p.x) + "," + std::to_string(p.y) + ") " + hex(shot->rgb(p.x, p.y)) +
                            " not " + hex(p.rgb) + "; ";
            }
        }
        return mismatch.empty();
    })) << mismatch;

    // Clicks inside the monitor reach the page.
    run("xdotool mousemove " + std::to_string(px + 60) + " " + std::to_string(py + 60) + " click 1");
    ASSERT_TRUE(eventually([] { return title() == "clicks=1"; })) << title();

    // A new layout hides the monitor until bounds of that layout arrive.
    on_main<bool>([&] { return state->apply_surface_snapshot(1, 7, true, false, false, std::nullopt).has_value(); });
    EXPECT_FALSE(attached(*state));
    ASSERT_TRUE(eventually([&] {
        auto shot = Screenshot::take();
        return shot && shot->rgb(px + 40, py + 45) == kPageRgb;
    }));
    on_main<bool>([&] {
        state->update_bounds_seq({.x = 120, .y = 90, .width = 320, .height = 180, .layout_epoch = 7}, 3, *g_shell);
        return true;
    });
    ASSERT_TRUE(state->wait_for_bounds_ack(3, std::chrono::seconds(20)));
    EXPECT_TRUE(attached(*state));
    ASSERT_TRUE(eventually([&] {
        auto shot = Screenshot::take();
        return shot && shot->rgb(px + 40, py + 45) == kQuadrantRgb[0];
    }));

    // Attached to a second window, the monitor leaves the first; its bounds there come anew.
    ASSERT_TRUE(g_shell->set_outer_position(kSecondWindow, {1000, 0}));
    ASSERT_TRUE(g_shell->show_window(kSecondWindow));
    ASSERT_TRUE(on_main<bool>([&] {
        return state->ensure_window_host(*g_shell, kSecondWindow).has_value() &&
               state->attach_monitor_to_window(*g_shell, kSecondWindow, "program").has_value();
    }));
    on_main<bool>([&] {
        state->update_bounds_seq({.x = 30, .y = 40, .width = 320, .height = 180}, 4, *g_shell);
        return true;
    });
    ASSERT_TRUE(state->wait_for_bounds_ack(4, std::chrono::seconds(20)));
    ASSERT_TRUE(state->with_inner([&](preview::MetalPreviewInner& inner) {
        ASSERT_EQ(inner.program.label, kSecondWindow);
        ASSERT_EQ(inner.program.surface->present_frame_with_spatial_chrome(*inner.gpu, quadrant_frame(320, 180),
                                                                           std::nullopt, std::nullopt),
                  true);
    }));
    const auto [sx, sy] = page_origin(kSecondWindow);
    ASSERT_TRUE(eventually([&] {
        auto shot = Screenshot::take();
        return shot && shot->rgb(sx + 30 + 40, sy + 40 + 45) == kQuadrantRgb[0] &&
               shot->rgb(sx + 30 + 240, sy + 40 + 135) == kQuadrantRgb[3] && shot->rgb(px + 40, py + 45) == kPageRgb;
    }));
}

TEST_F(NativePreviewX11, ALostDeviceComesBackWithTheMonitorShowingFramesAgain) {
    ASSERT_TRUE(g_shell->set_outer_position("main", {0, 0}));
    ASSERT_TRUE(g_shell->show_window("main"));
    on_main<bool>([] {
        webkit_web_view_load_html(main_window().view, kPage, nullptr);
        return true;
    });
    ASSERT_TRUE(eventually([] { return title().starts_with("clicks="); }, std::chrono::seconds(90))) << title();
    auto state = g_shell->managed().get<preview::MetalPreviewState>();
    if (!state) {
        state = std::make_shared<preview::MetalPreviewState>();
        ASSERT_TRUE(g_shell->managed().manage(state));
    }
    ASSERT_TRUE(on_main<bool>([&] {
        return state->init_on_window(*g_shell, "main").has_value() &&
               state->attach_monitor_to_window(*g_shell, "main", "program").has_value();
    }));
    const preview::PreviewBounds bounds{.x = 200, .y = 100, .width = 320, .height = 180};
    on_main<bool>([&] {
        state->update_bounds_seq(bounds, state->acknowledged_bounds_seq() + 1, *g_shell);
        return true;
    });
    std::shared_ptr<preview::gpu::SharedGpu> lost;
    ASSERT_TRUE(state->with_inner([&](preview::MetalPreviewInner& inner) { lost = inner.gpu; }));
    lost->device().raise_device_lost(preview::gpu::DeviceLostReason::Unknown, "test loss");

    // The recovery thread's attempt runs on the shell's main loop.
    ASSERT_TRUE(eventually([&] {
        return !preview::recovery_running() && on_main<bool>([&] {
                   bool fresh = false;
                   state->with_inner([&](preview::MetalPreviewInner& inner) {
                       fresh = inner.gpu != lost && !inner.gpu->device_lost()->load();
                   });
                   return fresh;
               });
    }));
    ASSERT_TRUE(state->with_inner([&](preview::MetalPreviewInner& inner) {
        ASSERT_EQ(inner.program.surface->present_frame_with_spatial_chrome(*inner.gpu, quadrant_frame(320, 180),
                                                                           std::nullopt, std::nullopt),
                  true);
    }));
    const auto [ox, oy] = page_origin();
    ASSERT_TRUE(eventually([&] {
        auto shot = Screenshot::take();
        return shot && shot->rgb(ox + 200 + 40, oy + 100 + 45) == kQuadrantRgb[0] &&
               shot->rgb(ox + 200 + 240, oy + 100 + 135) == kQuadrantRgb[3];
    }));
}

TEST_F(NativePreviewX11, AMonitorDragEndsWhereThePointerIsLetGo) {
    ASSERT_TRUE(g_shell->set_outer_position("main", {0, 0}));
    ASSERT_TRUE(g_shell->show_window("main"));
    const auto [ox, oy] = page_origin();
    run("xdotool mousemove " + std::to_string(ox + 300) + " " + std::to_string(oy + 200) + " mousedown 1");
    auto host = g_shell->managed().get<preview::MonitorDragHost>();
    ASSERT_TRUE(host);
    std::promise<preview::CursorScreen> ended;
    auto end_point = ended.get_future();
    const auto start = on_main<std::optional<preview::CursorScreen>>([&]() -> std::optional<preview::CursorScreen> {
        auto at = host->pointer_on_screen("main");
        if (!at) return std::nullopt;
        // A 2 × 2 PNG ghost would do; bytes that are no image show an empty one.
        const std::uint8_t ghost[] = {1, 2, 3};
        if (!host->begin_drag("main", ghost, [&ended](preview::CursorScreen end) { ended.set_value(end); })) {
            return std::nullopt;
        }
        return *at;
    });
    ASSERT_TRUE(start);
    EXPECT_EQ(*start, (preview::CursorScreen{double(ox + 300), double(oy + 200)}));
    for (int step = 1; step <= 5; ++step) {
        run("xdotool mousemove " + std::to_string(ox + 300 + step * 40) + " " + std::to_string(oy + 200 + step * 20));
    }
    run("xdotool mouseup 1");
    ASSERT_EQ(end_point.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const preview::CursorScreen end = end_point.get();
    EXPECT_EQ(end, (preview::CursorScreen{double(ox + 500), double(oy + 300)}));
    EXPECT_EQ(preview::drop_payload(preview::MonitorKind::Program, *start, end).result, preview::DragResult::Dropped);
}

TEST_F(NativePreviewX11, AViewThatGoesAwayAnswersItsWatchAndIgnoresLaterFrames) {
    EXPECT_TRUE(on_main<bool>([] {
        auto content = g_shell->managed().get<preview::NativeViewHost>()->content_view("main");
        if (!content) return false;
        bool ok = true;
        for (int i = 0; i < 3; ++i) {
            auto view = preview::NativePreviewView::create(
                *content, preview::PreviewBounds{.x = 5, .y = 5, .width = 50, .height = 50}, true);
            if (!view) return false;
            auto [watch, presented] = view->watch_next_present();
            auto sink = view->present_sink();
            const auto frame = preview::gpu::Texture::make("test-frame", 50, 50);
            sink(frame);  // its repaint is posted, and runs after the view is gone
            view->detach();
            view->attach();
            { auto gone = std::move(*view); }
            ok = ok && presented.wait_for(std::chrono::seconds(0)) == std::future_status::ready && !presented.get();
            sink(frame);  // a sink kept past its view does nothing
        }
        return ok;
    }));
    EXPECT_TRUE(on_main<bool>([] { return true; }));  // the posted repaints ran
}

}  // namespace
}  // namespace tavik

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (std::getenv("DISPLAY") == nullptr) return RUN_ALL_TESTS();
    // The shell's folders (window state, page storage) stay out of the user's.
    std::string home = (std::filesystem::temp_directory_path() / "tavik-preview-x11-XXXXXX").string();
    if (::mkdtemp(home.data()) != nullptr) {
        ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    }
    int result = 1;
    tavik::platform::AppDefinition definition;
    definition.args = {"tavik-app"};
    definition.invoke = [](tavik::platform::Shell&, tavik::ipc::IpcCall call) {
        call.reply.answer(tavik::ipc::AnswerError{R"("not served in this test")"});
    };
    definition.setup = [&result](tavik::platform::Shell& shell) {
        tavik::g_shell = dynamic_cast<tavik::platform::gtk::GtkShell*>(&shell);
        std::thread([&result, &shell] {
            result = RUN_ALL_TESTS();
            shell.end_process(result);
        }).detach();
    };
    tavik::platform::gtk::run_app(std::move(definition));
    return result;
}
