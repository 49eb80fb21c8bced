#pragma once
// A native monitor view over a window's page: the shell's widget that shows
// what the monitor surface presents, with the monitor's vector chrome (drag
// outline and handles, safe frame, guides, sequence frame, dimming) drawn
// over the picture and the cut-outs where page elements lie above the
// monitor. The view never takes input: clicks over a monitor reach the page.
//
// Geometry comes in page pixels (origin top left of the webview, y down).
// The shell's views are y-down as well, so a page point maps to the view by
// subtracting the view's page origin; nothing is flipped.
//
//   auto view = NativePreviewView::create(content, bounds, /*presented=*/true);
//   view->set_mask_rects({{10, 10, 100, 40, 6}}, false, bounds);   // a hole for a page menu

#include <array>
#include <cstdint>
#include <expected>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "preview/display_color_space.hpp"
#include "preview/preview_error.hpp"
#include "preview/gpu/software_surface.hpp"
#include "preview/native_view_specs.hpp"
#include "preview/presented_layer.hpp"
#include "preview/state_types.hpp"

namespace tavik::preview {

// A rectangle of the content view, in its pixels, y down.
struct ViewRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const ViewRect&, const ViewRect&) = default;
};

// One vector layer of chrome, in view pixels.
struct ChromePath {
    struct Segment {
        double x0, y0, x1, y1;
        friend bool operator==(const Segment&, const Segment&) = default;
    };
    struct Circle {
        double cx, cy, diameter;
        friend bool operator==(const Circle&, const Circle&) = default;
    };
    std::vector<Segment> segments;
    std::vector<ViewRect> rects;
    std::vector<Circle> circles;
    bool empty() const { return segments.empty() && rects.empty() && circles.empty(); }
    friend bool operator==(const ChromePath&, const ChromePath&) = default;
};

struct CutOut {
    ViewRect rect;
    double radius = 0;  // > 0: rounded
    friend bool operator==(const CutOut&, const CutOut&) = default;
};

// RGBA, straight, 0..1.
using ChromeColor = std::array<double, 4>;

// Everything a view draws over its picture. A hidden layer is absent.
struct ViewChrome {
    ViewRect bounds;  // (0, 0, width, height) of the panel
    bool mask_installed = false;
    std::vector<CutOut> cutouts;  // holes through picture and chrome
    bool dim_visible = false;     // translucent black over all but the cut-outs
    std::optional<ChromePath> drag_outline;
    std::optional<ChromePath> drag_handles;
    std::optional<ChromePath> safe_frame;
    std::optional<ChromePath> guides;
    std::optional<ChromePath> seq_frame;
    friend bool operator==(const ViewChrome&, const ViewChrome&) = default;
};

// Colours of the chrome (fill, stroke), stroke width 1.
inline constexpr ChromeColor kDragStroke{0.28, 0.44, 1.0, 1.0};
inline constexpr ChromeColor kHandleFill{0.28, 0.44, 1.0, 1.0};
inline constexpr ChromeColor kHandleStroke{0.07, 0.08, 0.12, 1.0};
inline constexpr ChromeColor kSafeFrameStroke{1, 1, 1, 0.55};
inline constexpr ChromeColor kGuidesStroke{0, 0.784, 1.0, 0.6};
inline constexpr ChromeColor kSeqFrameStroke{0.72, 0.72, 0.72, 0.55};
inline constexpr ChromeColor kDimFill{0, 0, 0, 0.6};

// The shell's widget of one monitor (main thread).
class NativeViewBackend {
public:
    // Removes the widget from its window.
    virtual ~NativeViewBackend() = default;
    virtual void set_frame(const ViewRect& frame) = 0;
    // Whether the widget sits in its content view.
    virtual bool has_superview() const = 0;
    // Adds the widget as the topmost child of its content view.
    virtual void attach() = 0;
    virtual void detach() = 0;
    virtual void set_chrome(const ViewChrome& chrome) = 0;
    // Where the monitor surface presents (any thread): the widget copies the
    // frame before it returns.
    virtual gpu::SoftwareSurface::Sink present_sink() = 0;
};

// A window's content view: the container laid over its webview.
class NativeContentView {
public:
    virtual ~NativeContentView() = default;
    virtual std::string label() const = 0;
    // The webview's frame inside the content view: placement is relative to it.
    virtual ViewRect host_frame() const = 0;
    // Device pixels per page pixel.
    virtual double backing_scale() const = 0;
    // `presented`: the widget reports its frames' paints under `presentation_key`.
    virtual std::expected<std::unique_ptr<NativeViewBackend>, std::string> create_view(
        const ViewRect& frame, bool presented, std::uint64_t presentation_key) = 0;
};

using ContentViewRef = std::shared_ptr<NativeContentView>;

// The shell's side of the monitors, registered as managed state by the shell.
class NativeViewHost {
public:
    virtual ~NativeViewHost() = default;
    // The content view of the window labelled `label` (main thread).
    virtual std::expected<ContentViewRef, MetalPreviewError> content_view(std::string_view label) = 0;
    // The see-through main window under the monitors.
    virtual std::expected<void, MetalPreviewError> apply_transparent_window(std::string_view label) = 0;
};

class NativePreviewView {
public:
    static std::expected<NativePreviewView, MetalPreviewError> create(ContentViewRef content,
                                                                      const std::optional<PreviewBounds>& bounds,
                                                                      bool presented);
    NativePreviewView(NativePreviewView&&) noexcept = default;
    NativePreviewView& operator=(NativePreviewView&&) noexcept;
    ~NativePreviewView();

    void set_frame(const PreviewBounds& bounds);
    // rects: [x, y, width, height, corner radius] in page pixels. Answers false.
    bool set_mask_rects(const std::vector<std::array<double, 5>>& rects, bool dim, const PreviewBounds& bounds);
    void set_guide_overlay(const GuideOverlaySpec& spec, const PreviewBounds& bounds);
    void set_drag_overlay_rect(const std::optional<DragOverlaySpec>& spec, const PreviewBounds& bounds);
    std::pair<PresentationWatch, std::future<bool>> watch_next_present() const;
    std::expected<void, MetalPreviewError> set_display_color_space(DisplayColorSpace space);

    bool has_superview() const { return backend_->has_superview(); }
    void attach() { backend_->attach(); }
    void detach() { backend_->detach(); }
    gpu::SoftwareSurface::Sink present_sink() { return backend_->present_sink(); }
    const ContentViewRef& content_view() const { return content_; }
    const ViewChrome& chrome() const { return chrome_; }
    DisplayColorSpace display_color_space() const { return display_color_space_; }
    bool presented() const { return presented_; }
    std::uint64_t presentation_key() const { return key_; }

    // The view's frame in its content view for page bounds.
    static ViewRect frame_for_bounds(const ViewRect& host, const std::optional<PreviewBounds>& bounds);

private:
    NativePreviewView(ContentViewRef content, std::unique_ptr<NativeViewBackend> backend, bool presented,
                      std::uint64_t key)
        : content_(std::move(content)), backend_(std::move(backend)), presented_(presented), key_(key) {}
    void release();
    void update_chrome(ViewChrome next);

    ContentViewRef content_;
    std::unique_ptr<NativeViewBackend> backend_;
    ViewChrome chrome_;
    DisplayColorSpace display_color_space_ = DisplayColorSpace::Rec709;
    bool presented_ = false;
    std::uint64_t key_ = 0;
};

// The colour space the view shows frames in. Frames are shown in the
// display's own space (no colour management on X11): the display spaces are
// accepted, the scene-linear ones refused.
std::expected<void, MetalPreviewError> display_color_space_supported(DisplayColorSpace space);

// The chrome paths, exposed for their tests. All in page pixels in, view pixels out.
ChromePath drag_outline_path(const DragOverlaySpec& spec, const PreviewBounds& bounds);
ChromePath drag_handles_path(const DragOverlaySpec& spec, const PreviewBounds& bounds);
ChromePath safe_frame_path(const PageRect& frame, const PreviewBounds& bounds);
ChromePath guides_path(const PageRect& frame, const std::vector<double>& h, const std::vector<double>& v,
                       const PreviewBounds& bounds);

}  // namespace tavik::preview
