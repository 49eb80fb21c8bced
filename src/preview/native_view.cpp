#include "preview/native_view.hpp"

#include <cmath>
#include <fmt/format.h>

#include "utils/log.hpp"

namespace tavik::preview {

namespace {

constexpr std::string_view kNativeViewLogTarget = "tavik_app_lib::preview::native_view";

struct Point {
    double x, y;
};

Point to_view(double px, double py, const PreviewBounds& b) { return {px - b.x, py - b.y}; }

ViewRect to_view(const PageRect& r, const PreviewBounds& b) { return {r[0] - b.x, r[1] - b.y, r[2], r[3]}; }

ViewRect panel(const PreviewBounds& b) { return {0, 0, b.width, b.height}; }

// Corners p0..p3: the chrome's four when it has exactly four, else the
// rectangle's top left, top right, bottom right, bottom left.
std::array<Point, 4> drag_corners(const DragOverlaySpec& spec, const PreviewBounds& b) {
    if (spec.chrome && spec.chrome->corners.size() == 4) {
        std::array<Point, 4> out{};
        for (std::size_t i = 0; i != 4; ++i) out[i] = to_view(spec.chrome->corners[i].x, spec.chrome->corners[i].y, b);
        return out;
    }
    const auto& [x, y, w, h] = spec.rect;
    return {to_view(x, y, b), to_view(x + w, y, b), to_view(x + w, y + h, b), to_view(x, y + h, b)};
}

ViewRect square(Point c, double side) { return {c.x - side / 2, c.y - side / 2, side, side}; }

}  // namespace

ChromePath drag_outline_path(const DragOverlaySpec& spec, const PreviewBounds& b) {
    ChromePath path;
    const auto p = drag_corners(spec, b);
    for (std::size_t i = 0; i != 4; ++i) {
        const Point a = p[i];
        const Point e = p[(i + 1) % 4];
        const double dx = e.x - a.x;
        const double dy = e.y - a.y;
        const double len2 = dx * dx + dy * dy;
        if (!(len2 > 0)) continue;
        const double len = std::sqrt(len2);
        const double ux = dx / len;
        const double uy = dy / len;
        for (double t = 0; t < len; t += 10) {
            const double end = std::min(t + 6, len);
            path.segments.push_back({a.x + ux * t, a.y + uy * t, a.x + ux * end, a.y + uy * end});
        }
    }
    if (spec.chrome) {
        const Point anchor = to_view(spec.chrome->anchor.x, spec.chrome->anchor.y, b);
        path.circles.push_back({anchor.x, anchor.y, 18});
        path.segments.push_back({anchor.x - 6, anchor.y, anchor.x + 6, anchor.y});
        path.segments.push_back({anchor.x, anchor.y - 6, anchor.x, anchor.y + 6});
        const Point knob = to_view(spec.chrome->rotate.x, spec.chrome->rotate.y, b);
        const Point m{(p[0].x + p[1].x) / 2, (p[0].y + p[1].y) / 2};
        const double d = std::hypot(knob.x - m.x, knob.y - m.y);
        if (d > 5) {
            const double f = (d - 5) / d;
            path.segments.push_back({m.x, m.y, m.x + (knob.x - m.x) * f, m.y + (knob.y - m.y) * f});
        }
    }
    return path;
}

ChromePath drag_handles_path(const DragOverlaySpec& spec, const PreviewBounds& b) {
    ChromePath path;
    const auto p = drag_corners(spec, b);
    for (std::size_t i = 0; i != 4; ++i) {
        const Point e = p[(i + 1) % 4];
        path.rects.push_back(square(p[i], 8));
        path.rects.push_back(square({(p[i].x + e.x) / 2, (p[i].y + e.y) / 2}, 8));
    }
    if (spec.chrome) {
        const Point knob = to_view(spec.chrome->rotate.x, spec.chrome->rotate.y, b);
        path.circles.push_back({knob.x, knob.y, 10});
    }
    return path;
}

ChromePath safe_frame_path(const PageRect& f, const PreviewBounds& b) {
    ChromePath path;
    const auto& [x, y, w, h] = f;
    path.rects.push_back(to_view(PageRect{x + 0.05 * w, y + 0.05 * h, 0.9 * w, 0.9 * h}, b));
    path.rects.push_back(to_view(PageRect{x + 0.1 * w, y + 0.1 * h, 0.8 * w, 0.8 * h}, b));
    const Point c = to_view(x + 0.5 * w, y + 0.5 * h, b);
    path.segments.push_back({c.x - 12, c.y, c.x + 12, c.y});
    path.segments.push_back({c.x, c.y - 12, c.x, c.y + 12});
    return path;
}

ChromePath guides_path(const PageRect& f, const std::vector<double>& h, const std::vector<double>& v,
                       const PreviewBounds& b) {
    ChromePath path;
    const auto& [gx, gy, gw, gh] = f;
    for (double y : h) {
        const Point a = to_view(gx, y, b);
        const Point e = to_view(gx + gw, y, b);
        path.segments.push_back({a.x, a.y, e.x, e.y});
    }
    for (double x : v) {
        const Point a = to_view(x, gy, b);
        const Point e = to_view(x, gy + gh, b);
        path.segments.push_back({a.x, a.y, e.x, e.y});
    }
    return path;
}

std::expected<void, MetalPreviewError> display_color_space_supported(DisplayColorSpace space) {
    if (is_scene_linear(space)) {
        return std::unexpected(
            MetalPreviewError::metal_layer(std::string(debug_name(space)) + " is an export-only scene-linear space"));
    }
    return {};
}

ViewRect NativePreviewView::frame_for_bounds(const ViewRect& host, const std::optional<PreviewBounds>& bounds) {
    if (!bounds) return {0, 0, 1, 1};
    return {host.x + bounds->x, host.y + bounds->y, bounds->width, bounds->height};
}

std::expected<NativePreviewView, MetalPreviewError> NativePreviewView::create(
    ContentViewRef content, const std::optional<PreviewBounds>& bounds, bool presented) {
    if (!content) return std::unexpected(MetalPreviewError::window_handle("null content view"));
    const std::uint64_t key = presentation::new_key();
    auto backend = content->create_view(frame_for_bounds(content->host_frame(), bounds), presented, key);
    if (!backend) return std::unexpected(MetalPreviewError::metal_layer(backend.error()));
    NativePreviewView view(std::move(content), std::move(*backend), presented, key);
    view.chrome_.bounds = bounds ? panel(*bounds) : ViewRect{0, 0, 1, 1};
    view.backend_->attach();
    view.backend_->set_chrome(view.chrome_);
    return view;
}

NativePreviewView& NativePreviewView::operator=(NativePreviewView&& other) noexcept {
    if (this != &other) {
        release();
        content_ = std::move(other.content_);
        backend_ = std::move(other.backend_);
        chrome_ = std::move(other.chrome_);
        display_color_space_ = other.display_color_space_;
        presented_ = other.presented_;
        key_ = other.key_;
    }
    return *this;
}

NativePreviewView::~NativePreviewView() { release(); }

void NativePreviewView::release() {
    if (!backend_) return;
    backend_.reset();  // takes the widget off its window
    presentation::forget(key_);
}

void NativePreviewView::set_frame(const PreviewBounds& bounds) {
    const ViewRect host = content_->host_frame();
    const ViewRect frame = frame_for_bounds(host, bounds);
    log::trace(kNativeViewLogTarget, "[fs-measure] frame_for_bounds",
               {{"bounds", fmt::format("({:.1f},{:.1f},{:.1f},{:.1f})", bounds.x, bounds.y, bounds.width,
                                       bounds.height)},
                {"host", fmt::format("({:.1f},{:.1f},{:.1f},{:.1f})", host.x, host.y, host.width, host.height)},
                {"frame",
                 fmt::format("({:.1f},{:.1f},{:.1f},{:.1f})", frame.x, frame.y, frame.width, frame.height)}});
    backend_->set_frame(frame);
    ViewChrome next = chrome_;
    next.bounds = panel(bounds);
    update_chrome(std::move(next));
}

// The widget redraws only when what it draws changed.
void NativePreviewView::update_chrome(ViewChrome next) {
    if (next == chrome_) return;
    chrome_ = std::move(next);
    backend_->set_chrome(chrome_);
}

bool NativePreviewView::set_mask_rects(const std::vector<std::array<double, 5>>& rects, bool dim,
                                       const PreviewBounds& bounds) {
    ViewChrome next = chrome_;
    next.cutouts.clear();
    for (const auto& r : rects) {
        next.cutouts.push_back({to_view(PageRect{r[0], r[1], r[2], r[3]}, bounds), r[4] > 0 ? r[4] : 0});
    }
    next.mask_installed = !rects.empty();
    next.dim_visible = dim;
    update_chrome(std::move(next));
    return false;
}

void NativePreviewView::set_guide_overlay(const GuideOverlaySpec& spec, const PreviewBounds& bounds) {
    ViewChrome next = chrome_;
    next.safe_frame.reset();
    next.guides.reset();
    next.seq_frame.reset();
    if (spec.safe_frame) next.safe_frame = safe_frame_path(*spec.safe_frame, bounds);
    if (spec.guides_frame && !(spec.guides_h.empty() && spec.guides_v.empty())) {
        next.guides = guides_path(*spec.guides_frame, spec.guides_h, spec.guides_v, bounds);
    }
    if (spec.seq_frame) {
        ChromePath path;
        path.rects.push_back(to_view(*spec.seq_frame, bounds));
        next.seq_frame = std::move(path);
    }
    update_chrome(std::move(next));
}

void NativePreviewView::set_drag_overlay_rect(const std::optional<DragOverlaySpec>& spec,
                                              const PreviewBounds& bounds) {
    ViewChrome next = chrome_;
    next.drag_outline.reset();
    next.drag_handles.reset();
    if (spec) {
        next.drag_outline = drag_outline_path(*spec, bounds);
        next.drag_handles = drag_handles_path(*spec, bounds);
    }
    update_chrome(std::move(next));
}

std::pair<PresentationWatch, std::future<bool>> NativePreviewView::watch_next_present() const {
    return PresentationWatch::watch(key_);
}

std::expected<void, MetalPreviewError> NativePreviewView::set_display_color_space(DisplayColorSpace space) {
    if (space == display_color_space_) return {};
    if (auto ok = display_color_space_supported(space); !ok) return ok;
    display_color_space_ = space;
    return {};
}

}  // namespace tavik::preview
