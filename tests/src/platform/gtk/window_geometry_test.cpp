// A window's saved frame applied to a real GTK window and read back, on a
// virtual display (no window manager: the frame is exactly what was asked).

#include "platform/gtk/window_geometry.hpp"

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

namespace tavik::platform::gtk {
namespace {

class GtkWindowGeometry : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (DISPLAY unset): run under xvfb-run";
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "GTK cannot open the display";
        window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
        gtk_window_set_default_size(window_, 1280, 800);
    }
    void TearDown() override {
        if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
    }
    void settle() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        while (std::chrono::steady_clock::now() < until) g_main_context_iteration(nullptr, FALSE);
    }
    GtkWindow* window_ = nullptr;
};

TEST_F(GtkWindowGeometry, ASavedFrameComesBackButTheWindowStaysHidden) {
    window_state::WindowStateEntry saved;
    saved.width = 1000;
    saved.height = 700;
    saved.x = 30;
    saved.y = 40;
    saved.decorated = false;
    saved.visible = true;
    apply_window_state(window_, saved);
    settle();
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window_)));  // visibility is never restored

    gtk_widget_show(GTK_WIDGET(window_));
    settle();
    const auto now = capture_window_state(window_, std::nullopt);
    EXPECT_EQ(now.width, 1000u);
    EXPECT_EQ(now.height, 700u);
    EXPECT_EQ(now.x, 30);
    EXPECT_EQ(now.y, 40);
    EXPECT_EQ(now.prev_x, 30);
    EXPECT_FALSE(now.decorated);
    EXPECT_TRUE(now.visible);
    EXPECT_FALSE(now.maximized);
    EXPECT_FALSE(now.fullscreen);
}

}  // namespace
}  // namespace tavik::platform::gtk
