// The native preview monitors on GTK: each window's webview sits in a
// GtkOverlay (the content view); a monitor is a GtkDrawingArea laid over it
// as a pass-through overlay child, so clicks over a monitor reach the page.
// The drawing area shows the last frame its surface presented, draws the
// chrome with cairo over it, and leaves the cut-outs undrawn so the page
// shows through them. A frame counts as on screen when the frame clock's
// after-paint follows the draw that showed it.
//
// Widgets are referenced by their views: a window destroyed under a monitor
// leaves a widget that is no longer in any window, never a dangling one.

#include <cairo.h>

#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/gtk/preview_view.hpp"

#include "platform/gtk/gtk_shell.hpp"
#include "preview/native_view.hpp"
#include "preview/surface.hpp"
#include "utils/log.hpp"

namespace tavik::platform::gtk {

namespace {

using preview::ChromeColor;
using preview::ChromePath;
using preview::MetalPreviewError;
using preview::ViewChrome;
using preview::ViewRect;

constexpr std::string_view kLogTarget = "tavik_app_lib::platform::gtk::preview_view";
constexpr const char* kFrameKey = "tavik-preview-frame";
constexpr std::string_view kRenderingRateFeature = "PreferPageRenderingUpdatesNear60FPS";

// What the surface presented last, shared with the presenting thread.
struct Presented {
    std::mutex mutex;
    std::vector<std::uint8_t> bgra;  // guarded by mutex
    std::uint32_t width = 0;         // guarded by mutex
    std::uint32_t height = 0;        // guarded by mutex
    // The watch of the frame not yet drawn, and of the frame drawn and not yet painted.
    std::shared_ptr<preview::Completion> waiting;  // guarded by mutex
    std::shared_ptr<preview::Completion> drawn;    // guarded by mutex
    bool alive = true;                             // guarded by mutex
};

void set_color(cairo_t* cr, const ChromeColor& c) { cairo_set_source_rgba(cr, c[0], c[1], c[2], c[3]); }

void rounded_rect(cairo_t* cr, const ViewRect& r, double radius) {
    if (radius <= 0) {
        cairo_rectangle(cr, r.x, r.y, r.width, r.height);
        return;
    }
    const double rad = std::min({radius, r.width / 2, r.height / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.x + r.width - rad, r.y + rad, rad, -M_PI / 2, 0);
    cairo_arc(cr, r.x + r.width - rad, r.y + r.height - rad, rad, 0, M_PI / 2);
    cairo_arc(cr, r.x + rad, r.y + r.height - rad, rad, M_PI / 2, M_PI);
    cairo_arc(cr, r.x + rad, r.y + rad, rad, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

void trace_path(cairo_t* cr, const ChromePath& path) {
    for (const auto& s : path.segments) {
        cairo_move_to(cr, s.x0, s.y0);
        cairo_line_to(cr, s.x1, s.y1);
    }
    for (const auto& r : path.rects) cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    for (const auto& c : path.circles) {
        cairo_new_sub_path(cr);
        cairo_arc(cr, c.cx, c.cy, c.diameter / 2, 0, 2 * M_PI);
    }
}

void stroke_layer(cairo_t* cr, const std::optional<ChromePath>& path, const ChromeColor& stroke,
                  const std::optional<ChromeColor>& fill = std::nullopt) {
    if (!path) return;
    cairo_new_path(cr);
    trace_path(cr, *path);
    if (fill) {
        set_color(cr, *fill);
        cairo_fill_preserve(cr);
    }
    set_color(cr, stroke);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
}

class GtkPreviewView final : public preview::NativeViewBackend {
public:
    GtkPreviewView(const PostToMain& post, GtkWidget* overlay, std::shared_ptr<bool> overlay_gone, const ViewRect& frame,
                   bool presented, std::uint64_t key)
        : post_(post), overlay_(overlay), overlay_gone_(std::move(overlay_gone)), presented_(presented), key_(key),
          shared_(std::make_shared<Presented>()) {
        g_object_ref(overlay_);
        area_ = gtk_drawing_area_new();
        g_object_ref_sink(area_);
        gtk_widget_set_name(area_, presented ? "tavik-program-monitor" : "tavik-monitor");
        g_signal_connect(area_, "draw", G_CALLBACK(&GtkPreviewView::on_draw), this);
        // The overlay passes input through its child's window; the drawing
        // area's own window must let it through as well.
        g_signal_connect_after(area_, "realize", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                                   if (GdkWindow* window = gtk_widget_get_window(widget)) {
                                       gdk_window_set_pass_through(window, TRUE);
                                   }
                               }),
                               nullptr);
        set_frame(frame);
    }

    ~GtkPreviewView() override {
        std::shared_ptr<preview::Completion> waiting;
        std::shared_ptr<preview::Completion> drawn;
        {
            std::lock_guard lock(shared_->mutex);
            shared_->alive = false;
            waiting = std::move(shared_->waiting);
            drawn = std::move(shared_->drawn);
        }
        if (waiting) waiting->cancel();
        if (drawn) drawn->cancel();
        g_signal_handlers_disconnect_by_data(area_, this);
        if (clock_ != nullptr) {
            g_signal_handlers_disconnect_by_data(clock_, this);
            g_object_remove_weak_pointer(G_OBJECT(clock_), reinterpret_cast<gpointer*>(&clock_));
        }
        detach();
        g_object_unref(area_);
        g_object_unref(overlay_);
    }

    void set_frame(const ViewRect& frame) override {
        frame_ = frame;
        g_object_set_data(G_OBJECT(area_), kFrameKey, &frame_);
        gtk_widget_queue_resize(area_);
    }

    bool has_superview() const override { return gtk_widget_get_parent(area_) != nullptr; }

    void attach() override {
        if (*overlay_gone_ || has_superview()) return;
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), area_);
        gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), area_, TRUE);
        gtk_widget_show(area_);
    }

    void detach() override {
        if (GtkWidget* parent = gtk_widget_get_parent(area_)) {
            gtk_container_remove(GTK_CONTAINER(parent), area_);
            gtk_widget_queue_draw(parent);  // the page shows where the monitor was
        }
    }

    void set_chrome(const ViewChrome& chrome) override {
        chrome_ = chrome;
        gtk_widget_queue_draw(area_);
    }

    preview::gpu::SoftwareSurface::Sink present_sink() override {
        return [shared = shared_, post = post_, presented = presented_, key = key_,
                area = area_](const preview::gpu::TextureView& frame) {
            std::shared_ptr<preview::Completion> replaced;
            {
                std::lock_guard lock(shared->mutex);
                if (!shared->alive) return;
                shared->bgra.assign(frame->bgra.begin(), frame->bgra.end());
                shared->width = frame->width;
                shared->height = frame->height;
                replaced = std::move(shared->waiting);
                if (presented) shared->waiting = preview::presentation::take(key);
            }
            if (replaced) replaced->cancel();  // replaced before it was drawn
            post([shared, area] {
                std::shared_ptr<preview::Completion> unseen;
                {
                    std::lock_guard lock(shared->mutex);
                    if (!shared->alive) return;  // `area` went with its view
                    if (!gtk_widget_get_mapped(area)) unseen = std::move(shared->waiting);
                }
                if (unseen) unseen->cancel();
                gtk_widget_queue_draw(area);
            });
        };
    }

private:
    static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
        static_cast<GtkPreviewView*>(data)->draw(widget, cr);
        return TRUE;
    }

    static void on_after_paint(GdkFrameClock*, gpointer data) {
        auto* self = static_cast<GtkPreviewView*>(data);
        std::shared_ptr<preview::Completion> drawn;
        {
            std::lock_guard lock(self->shared_->mutex);
            drawn = std::move(self->shared_->drawn);
        }
        if (drawn) drawn->presented(true);
    }

    void watch_clock(GtkWidget* widget) {
        GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
        if (clock == clock_) return;
        if (clock_ != nullptr) {
            g_signal_handlers_disconnect_by_data(clock_, this);
            g_object_remove_weak_pointer(G_OBJECT(clock_), reinterpret_cast<gpointer*>(&clock_));
        }
        clock_ = clock;
        if (clock_ == nullptr) return;
        g_object_add_weak_pointer(G_OBJECT(clock_), reinterpret_cast<gpointer*>(&clock_));
        g_signal_connect(clock_, "after-paint", G_CALLBACK(&GtkPreviewView::on_after_paint), this);
    }

    void draw(GtkWidget* widget, cairo_t* cr) {
        watch_clock(widget);
        const double w = gtk_widget_get_allocated_width(widget);
        const double h = gtk_widget_get_allocated_height(widget);
        if (chrome_.mask_installed) {
            cairo_rectangle(cr, 0, 0, w, h);
            for (const auto& cut : chrome_.cutouts) rounded_rect(cr, cut.rect, cut.radius);
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
            cairo_clip(cr);
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        }
        std::shared_ptr<preview::Completion> replaced;
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->width > 0 && shared_->height > 0) {
                cairo_surface_t* image = cairo_image_surface_create_for_data(
                    shared_->bgra.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(shared_->width),
                    static_cast<int>(shared_->height), static_cast<int>(shared_->width * 4));
                cairo_save(cr);
                cairo_scale(cr, w / shared_->width, h / shared_->height);
                cairo_set_source_surface(cr, image, 0, 0);
                cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
                cairo_paint(cr);
                cairo_restore(cr);
                cairo_surface_destroy(image);
            } else {
                const double grey = presented_ ? preview::kPasteboardGrey : 0.0;
                cairo_set_source_rgb(cr, grey, grey, grey);
                cairo_paint(cr);
            }
            if (shared_->waiting) {
                replaced = std::exchange(shared_->drawn, std::move(shared_->waiting));
            }
        }
        if (replaced) replaced->presented(false);
        stroke_layer(cr, chrome_.drag_outline, preview::kDragStroke);
        stroke_layer(cr, chrome_.drag_handles, preview::kHandleStroke, preview::kHandleFill);
        stroke_layer(cr, chrome_.safe_frame, preview::kSafeFrameStroke);
        stroke_layer(cr, chrome_.guides, preview::kGuidesStroke);
        stroke_layer(cr, chrome_.seq_frame, preview::kSeqFrameStroke);
        if (chrome_.dim_visible) {
            set_color(cr, preview::kDimFill);
            cairo_paint(cr);
        }
    }

    PostToMain post_;
    GtkWidget* overlay_;
    std::shared_ptr<bool> overlay_gone_;
    GtkWidget* area_ = nullptr;
    GdkFrameClock* clock_ = nullptr;  // weak
    const bool presented_;
    const std::uint64_t key_;
    ViewRect frame_;
    ViewChrome chrome_;
    std::shared_ptr<Presented> shared_;
};

gboolean place_child(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation, gpointer) {
    const auto* frame = static_cast<const ViewRect*>(g_object_get_data(G_OBJECT(child), kFrameKey));
    if (frame == nullptr) return FALSE;
    allocation->x = static_cast<int>(std::lround(frame->x));
    allocation->y = static_cast<int>(std::lround(frame->y));
    allocation->width = std::max(static_cast<int>(std::lround(frame->width)), 1);
    allocation->height = std::max(static_cast<int>(std::lround(frame->height)), 1);
    return TRUE;
}


class GtkContentView final : public preview::NativeContentView {
public:
    GtkContentView(const PostToMain& post, const ShellWindow& window)
        : post_(post), label_(window.label), overlay_(window.overlay), host_(GTK_WIDGET(window.view)),
          gone_(std::make_shared<bool>(false)) {
        g_object_ref(overlay_);
        g_object_ref(host_);
        if (g_object_get_data(G_OBJECT(overlay_), "tavik-preview-placement") == nullptr) {
            g_signal_connect(overlay_, "get-child-position", G_CALLBACK(place_child), nullptr);
            g_object_set_data(G_OBJECT(overlay_), "tavik-preview-placement", overlay_);
        }
        // The flag outlives the signal: the overlay holds a reference of its own copy.
        auto* flag = new std::shared_ptr<bool>(gone_);
        g_signal_connect_data(overlay_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                  **static_cast<std::shared_ptr<bool>*>(data) = true;
                              }),
                              flag, +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<bool>*>(data); },
                              GConnectFlags(0));
    }

    ~GtkContentView() override {
        g_object_unref(host_);
        g_object_unref(overlay_);
    }

    std::string label() const override { return label_; }

    ViewRect host_frame() const override {
        int x = 0;
        int y = 0;
        gtk_widget_translate_coordinates(host_, overlay_, 0, 0, &x, &y);
        return {double(x), double(y), double(gtk_widget_get_allocated_width(host_)),
                double(gtk_widget_get_allocated_height(host_))};
    }

    double backing_scale() const override { return std::max(gtk_widget_get_scale_factor(overlay_), 1); }

    std::expected<std::unique_ptr<preview::NativeViewBackend>, std::string> create_view(
        const ViewRect& frame, bool presented, std::uint64_t key) override {
        if (*gone_) return std::unexpected(std::string("the window is gone"));
        return std::make_unique<GtkPreviewView>(post_, overlay_, gone_, frame, presented, key);
    }

private:
    PostToMain post_;
    std::string label_;
    GtkWidget* overlay_;
    GtkWidget* host_;
    std::shared_ptr<bool> gone_;
};

gboolean draw_window_background(GtkWidget* widget, cairo_t* cr, gpointer) {
    (void)widget;
    cairo_set_source_rgba(cr, 17 / 255.0, 17 / 255.0, 17 / 255.0, 1);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    return FALSE;  // the window's children draw over it
}

void switch_off_rendering_rate_cap(WebKitWebView* view) {
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    bool found = false;
    for (gsize i = 0, n = webkit_feature_list_get_length(features); i < n; ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        const char* id = webkit_feature_get_identifier(feature);
        if (id == nullptr || kRenderingRateFeature != id) continue;
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
        const bool enabled = webkit_settings_get_feature_enabled(settings, feature) != FALSE;
        log::info(kLogTarget, "rendering rate: " + std::string(kRenderingRateFeature),
                  {{"enabled", enabled ? "true" : "false"}});
        found = true;
        break;
    }
    webkit_feature_list_unref(features);
    if (!found) {
        log::warn(kLogTarget, "rendering rate: " + std::string(kRenderingRateFeature) + " not offered by this WebKit");
    }
}

class GtkPreviewHost final : public preview::NativeViewHost {
public:
    GtkPreviewHost(FindWindow find, PostToMain post) : find_(std::move(find)), post_(std::move(post)) {}

    std::expected<preview::ContentViewRef, MetalPreviewError> content_view(std::string_view label) override {
        ShellWindow* window = find_(label);
        if (window == nullptr || window->overlay == nullptr) {
            return std::unexpected(MetalPreviewError::window_handle(std::string(label) + " window not found"));
        }
        return std::make_shared<GtkContentView>(post_, *window);
    }

    std::expected<void, MetalPreviewError> apply_transparent_window(std::string_view label) override {
        ShellWindow* window = find_(label);
        if (window == nullptr) {
            return std::unexpected(MetalPreviewError::window_handle(std::string(label) + " window not found"));
        }
        if (window->overlay == nullptr) return std::unexpected(MetalPreviewError::window_handle("null content view"));
        gtk_widget_set_app_paintable(window->window, TRUE);
        if (g_object_get_data(G_OBJECT(window->window), "tavik-transparent") == nullptr) {
            g_signal_connect(window->window, "draw", G_CALLBACK(draw_window_background), nullptr);
            g_object_set_data(G_OBJECT(window->window), "tavik-transparent", window->window);
        }
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(window->view, &clear);
        switch_off_rendering_rate_cap(window->view);
        gtk_widget_queue_draw(window->window);
        return {};
    }

private:
    FindWindow find_;
    PostToMain post_;
};

}  // namespace

void prepare_transparent_window(ShellWindow& window) {
    GdkScreen* screen = gtk_widget_get_screen(window.window);
    if (GdkVisual* visual = screen != nullptr ? gdk_screen_get_rgba_visual(screen) : nullptr) {
        gtk_widget_set_visual(window.window, visual);
    }
}

std::shared_ptr<preview::NativeViewHost> make_preview_host(FindWindow find, PostToMain post) {
    return std::make_shared<GtkPreviewHost>(std::move(find), std::move(post));
}

void install_preview_host(GtkShell& shell) {
    // The host can outlive the shell in threads that finish after the main
    // loop: from then on it finds no window and posts nothing.
    auto life = shell.lifetime();
    shell.managed().manage(make_preview_host(
        [life](std::string_view label) -> ShellWindow* {
            std::lock_guard lock(life->mutex);
            return life->shell ? static_cast<GtkShell*>(life->shell)->find(label) : nullptr;
        },
        [life](std::function<void()> work) {
            std::lock_guard lock(life->mutex);
            if (life->shell) life->shell->run_on_main(std::move(work));
        }));
}

}  // namespace tavik::platform::gtk
