#include "preview/gpu/chrome_pass.hpp"

#include <algorithm>
#include <cmath>

#include "preview/gpu/band_pool.hpp"

namespace tavik::preview::gpu {

namespace {

struct V2 {
    float x = 0, y = 0;
};
V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
V2 operator*(V2 a, float s) { return {a.x * s, a.y * s}; }
float dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
float length(V2 a) { return std::sqrt(dot(a, a)); }

float smoothstep(float e0, float e1, float x) {
    const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3 - 2 * t);
}

// Signed distance of a box from its half extents (negative inside).
float box(V2 d) {
    const V2 outside{std::max(d.x, 0.0f), std::max(d.y, 0.0f)};
    return length(outside) + std::min(std::max(d.x, d.y), 0.0f);
}

float segment(V2 p, V2 a, V2 b) {
    const V2 ab = b - a;
    const float len2 = dot(ab, ab);
    const float t = len2 > 0 ? std::clamp(dot(p - a, ab) / len2, 0.0f, 1.0f) : 0.0f;
    return length(p - (a + ab * t));
}

bool finite(double v) { return std::isfinite(v); }

}  // namespace

float srgb_to_linear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

std::optional<SpatialChromeUniforms> spatial_chrome_uniforms(const DragChromeSpec& chrome, const PreviewBounds& bounds,
                                                             Size target, bool srgb_target) {
    if (chrome.corners.size() != 4 || target.width == 0 || target.height == 0) return std::nullopt;
    if (!finite(bounds.x) || !finite(bounds.y) || !finite(bounds.width) || !finite(bounds.height) ||
        !(bounds.width > 0) || !(bounds.height > 0)) {
        return std::nullopt;
    }
    const auto ok = [](const PagePoint& p) { return finite(p.x) && finite(p.y); };
    if (!std::all_of(chrome.corners.begin(), chrome.corners.end(), ok) || !ok(chrome.anchor) || !ok(chrome.rotate)) {
        return std::nullopt;
    }
    const auto rel = [&](const PagePoint& p) {
        return V2{static_cast<float>(p.x - bounds.x), static_cast<float>(p.y - bounds.y)};
    };
    const V2 c0 = rel(chrome.corners[0]), c1 = rel(chrome.corners[1]), c2 = rel(chrome.corners[2]),
             c3 = rel(chrome.corners[3]), a = rel(chrome.anchor), r = rel(chrome.rotate);
    SpatialChromeUniforms u;
    u.corners01 = {c0.x, c0.y, c1.x, c1.y};
    u.corners23 = {c2.x, c2.y, c3.x, c3.y};
    u.anchor_rotate = {a.x, a.y, r.x, r.y};
    u.css_per_pixel = {static_cast<float>(bounds.width / target.width), static_cast<float>(bounds.height / target.height),
                       0, 0};
    Vec4 blue{0.28f, 0.44f, 1.0f, 1}, dark{0.07f, 0.08f, 0.12f, 1};
    if (srgb_target) {
        for (Vec4* v : {&blue, &dark}) *v = {srgb_to_linear(v->x), srgb_to_linear(v->y), srgb_to_linear(v->z), 1};
    }
    u.blue = blue;
    u.dark = dark;
    return u;
}

Rgba spatial_chrome_fragment(const SpatialChromeUniforms& u, float px, float py) {
    const V2 p{px * u.css_per_pixel.x, py * u.css_per_pixel.y};
    const float aa = std::max(std::max(u.css_per_pixel.x, u.css_per_pixel.y) * 0.5f, 0.001f);
    const V2 corners[4] = {{u.corners01.x, u.corners01.y},
                           {u.corners01.z, u.corners01.w},
                           {u.corners23.x, u.corners23.y},
                           {u.corners23.z, u.corners23.w}};
    float outline = 1e9f;
    float handles = 1e9f;
    for (int i = 0; i < 4; ++i) {
        const V2 a = corners[i], b = corners[(i + 1) % 4];
        const V2 edge = b - a;
        const float len = length(edge);
        if (len > 0.0001f) {
            const V2 dir = edge * (1 / len);
            const float along = dot(p - a, dir);
            const float across = std::abs(dir.x * (p - a).y - dir.y * (p - a).x);
            const float start = std::floor(std::clamp(along, 0.0f, len) / 10) * 10;
            const float end = std::min(start + 6, len);
            outline = std::min(outline, box({std::abs(along - (start + end) / 2) - (end - start) / 2, across - 0.5f}));
        }
        const V2 mid = (a + b) * 0.5f;
        for (const V2 c : {a, mid}) {
            const V2 d = p - c;
            handles = std::min(handles, box({std::abs(d.x) - 4, std::abs(d.y) - 4}));
        }
    }
    const V2 anchor{u.anchor_rotate.x, u.anchor_rotate.y};
    outline = std::min(outline, std::abs(length(p - anchor) - 9) - 0.5f);
    outline = std::min(outline, segment(p, anchor - V2{6, 0}, anchor + V2{6, 0}) - 0.5f);
    outline = std::min(outline, segment(p, anchor - V2{0, 6}, anchor + V2{0, 6}) - 0.5f);
    const V2 rotate{u.anchor_rotate.z, u.anchor_rotate.w};
    const V2 stem_start = (corners[0] + corners[1]) * 0.5f;
    const float stem_length = length(rotate - stem_start);
    if (stem_length > 5) {
        const V2 stem_end = stem_start + (rotate - stem_start) * ((stem_length - 5) / stem_length);
        outline = std::min(outline, segment(p, stem_start, stem_end) - 0.5f);
    }
    handles = std::min(handles, length(p - rotate) - 5);

    const float outline_a = 1 - smoothstep(-aa, aa, outline);
    const float handle_a = 1 - smoothstep(-aa, aa, handles - 0.5f);
    const float fill = 1 - smoothstep(-aa, aa, handles + 0.5f);
    const Rgba handle_colour{u.dark.x + (u.blue.x - u.dark.x) * fill, u.dark.y + (u.blue.y - u.dark.y) * fill,
                             u.dark.z + (u.blue.z - u.dark.z) * fill, 1};
    const float alpha = handle_a + outline_a * (1 - handle_a);
    const float div = std::max(alpha, 0.000001f);
    const float ob = outline_a * (1 - handle_a);
    return {(handle_colour.r * handle_a + u.blue.x * ob) / div, (handle_colour.g * handle_a + u.blue.y * ob) / div,
            (handle_colour.b * handle_a + u.blue.z * ob) / div, alpha};
}

namespace {

// How far, at least, a point (CSS px) lies from everything the drag chrome
// draws: each solid edge under its dashes, the handle squares' corners, the
// anchor ring with its cross, the stem and the rotate handle. Every term is
// a distance less a constant, so a step of d moves the bound by at most d.
float chrome_clearance(const SpatialChromeUniforms& u, V2 p) {
    constexpr float kHandleCorner = 5.657f;  // half diagonal of the 8 px handle squares, rounded up
    const V2 corners[4] = {{u.corners01.x, u.corners01.y},
                           {u.corners01.z, u.corners01.w},
                           {u.corners23.x, u.corners23.y},
                           {u.corners23.z, u.corners23.w}};
    float d = 1e9f;
    for (int i = 0; i < 4; ++i) {
        const V2 a = corners[i], b = corners[(i + 1) % 4];
        d = std::min(d, segment(p, a, b) - 0.5f);
        d = std::min(d, length(p - a) - kHandleCorner);
        d = std::min(d, length(p - (a + b) * 0.5f) - kHandleCorner);
    }
    const V2 anchor{u.anchor_rotate.x, u.anchor_rotate.y};
    const V2 rotate{u.anchor_rotate.z, u.anchor_rotate.w};
    d = std::min(d, length(p - anchor) - 9.5f);
    d = std::min(d, segment(p, (corners[0] + corners[1]) * 0.5f, rotate) - 0.5f);
    return std::min(d, length(p - rotate) - 5);
}

}  // namespace

void draw_spatial_chrome(const SpatialChromeUniforms& u, BgraTarget target) {
    // The chrome is a few thin lines and small handles: an 8 × 8 tile whose centre
    // is clear of all of them by more than its half diagonal and the
    // antialiasing ramp has no covered pixel and is not visited.
    constexpr std::uint32_t kTile = 8;
    const float aa = std::max(std::max(u.css_per_pixel.x, u.css_per_pixel.y) * 0.5f, 0.001f);
    const BandPool::Band band = [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t y0 = first; y0 < last; y0 += kTile) {
            const std::uint32_t y1 = std::min(y0 + kTile, last);
            for (std::uint32_t x0 = 0; x0 < target.width; x0 += kTile) {
                const std::uint32_t x1 = std::min(x0 + kTile, target.width);
                const V2 centre{(static_cast<float>(x0) + static_cast<float>(x1)) * 0.5f * u.css_per_pixel.x,
                                (static_cast<float>(y0) + static_cast<float>(y1)) * 0.5f * u.css_per_pixel.y};
                const float half_diagonal = 0.5f * length({static_cast<float>(x1 - x0) * u.css_per_pixel.x,
                                                            static_cast<float>(y1 - y0) * u.css_per_pixel.y});
                if (chrome_clearance(u, centre) - half_diagonal > aa + 1) continue;
                for (std::uint32_t y = y0; y < y1; ++y) {
                    for (std::uint32_t x = x0; x < x1; ++x) {
                        const Rgba c =
                            spatial_chrome_fragment(u, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
                        if (c.a <= 0) continue;
                        std::uint8_t* p = target.pixels + (static_cast<std::size_t>(y) * target.width + x) * 4;
                        const float keep = 1 - c.a;
                        p[2] = to_unorm8(c.r * c.a + p[2] / 255.0f * keep);
                        p[1] = to_unorm8(c.g * c.a + p[1] / 255.0f * keep);
                        p[0] = to_unorm8(c.b * c.a + p[0] / 255.0f * keep);
                        p[3] = to_unorm8(c.a + p[3] / 255.0f * keep);
                    }
                }
            }
        }
    };
    band_pool().run(target.height, band);
}

namespace {

constexpr float kRadiansPerDegree = 0.017453292f;
constexpr float kTinyProjection = 0.000001f;

float fract(float x) { return x - std::floor(x); }

}  // namespace

std::optional<CaptionChromeUniforms> caption_chrome_uniforms(const CaptionSelectionChrome& c, Size source, Size target,
                                                             Viewer viewer) {
    if (!c.visible) return std::nullopt;
    const FitRect fit = fit_inside(source, target);  // the frame inside the target
    const float lx = fit.x, ly = fit.y, sx = fit.width, sy = fit.height;
    CaptionChromeUniforms u;
    u.scale_x = viewer.zoom * sx;
    u.scale_y = viewer.zoom * sy;
    u.offset_x = lx + sx * (viewer.pan_x + 0.5f - viewer.zoom / 2);
    u.offset_y = ly + sy * (viewer.pan_y + 0.5f - viewer.zoom / 2);
    const float denominator = static_cast<float>(target.height) * sy;
    u.content_aspect = denominator > 0 ? static_cast<float>(target.width) * sx / denominator : 1.0f;
    const float w = static_cast<float>(target.width) * u.scale_x;
    const float h = static_cast<float>(target.height) * u.scale_y;
    // Three pixels thick, 8 × 8 handles, dashes 6 on 6 off, whatever the zoom.
    if (w > 0) {
        u.line_half_x = 1.5f / w;
        u.handle_half_x = 4 / w;
        u.dash_x = 12 / w;
    }
    if (h > 0) {
        u.line_half_y = 1.5f / h;
        u.handle_half_y = 4 / h;
        u.dash_y = 12 / h;
    }
    u.visible = u.scale_x > 0 && u.scale_y > 0 ? 1.0f : 0.0f;
    u.box_left = static_cast<float>(c.x / 100 - c.width / 100 * c.anchor_x);
    u.box_top = static_cast<float>(c.y / 100 - c.height / 100 * c.anchor_y);
    u.box_right = u.box_left + static_cast<float>(c.width / 100);
    u.box_bottom = u.box_top + static_cast<float>(c.height / 100);
    u.rotation_rad = static_cast<float>(c.angle_deg) * kRadiansPerDegree;
    u.anchor_x = static_cast<float>(c.pivot_x / 100);
    u.anchor_y = static_cast<float>(c.pivot_y / 100);
    u.rotation_x_rad = static_cast<float>(c.rotation_x_deg) * kRadiansPerDegree;
    u.rotation_y_rad = static_cast<float>(c.rotation_y_deg) * kRadiansPerDegree;
    u.camera_distance_y = std::max(static_cast<float>(c.perspective_distance / 100), 1.1920929e-7f);
    return u;
}

Rgba caption_chrome_fragment(const CaptionChromeUniforms& u, float tu, float tv) {
    if (u.visible < 0.5f) return {};
    const V2 q{(tu - u.offset_x) / u.scale_x, (tv - u.offset_y) / u.scale_y};
    // Undo the caption's projection in square-pixel content units.
    const V2 pivot{u.anchor_x * u.content_aspect, u.anchor_y};
    const V2 s = V2{q.x * u.content_aspect, q.y} - pivot;
    const float cz = std::cos(u.rotation_rad), sz = std::sin(u.rotation_rad);
    const float cx = std::cos(u.rotation_x_rad), sx = std::sin(u.rotation_x_rad);
    const float cy = std::cos(u.rotation_y_rad), sy = std::sin(u.rotation_y_rad);
    const float dist = std::max(u.camera_distance_y, kTinyProjection);
    const float a = cy * cz + sx * sy * sz, b = -cy * sz + sx * sy * cz, c = cx * sz, d = cx * cz;
    const float e = (sy * cz - sx * cy * sz) / dist, f = (-sy * sz - sx * cy * cz) / dist;
    const float det = a * d - b * c;
    if (std::abs(det) < kTinyProjection) return {};
    const float hx = (d * s.x - b * s.y) / det;
    const float hy = (-c * s.x + a * s.y) / det;
    const float hw = 1 + ((c * f - d * e) * s.x + (b * e - a * f) * s.y) / det;
    if (std::abs(hw) < kTinyProjection) return {};
    const V2 point = pivot + V2{hx, hy} * (1 / hw);
    const float x = point.x / u.content_aspect, y = point.y;

    const bool near_vertical = (std::abs(x - u.box_left) <= u.line_half_x || std::abs(x - u.box_right) <= u.line_half_x) &&
                               y >= u.box_top - u.line_half_y && y <= u.box_bottom + u.line_half_y &&
                               u.dash_y > 0 && fract(y / u.dash_y) < 0.5f;
    const bool near_horizontal = (std::abs(y - u.box_top) <= u.line_half_y || std::abs(y - u.box_bottom) <= u.line_half_y) &&
                                 x >= u.box_left - u.line_half_x && x <= u.box_right + u.line_half_x &&
                                 u.dash_x > 0 && fract(x / u.dash_x) < 0.5f;
    bool on_handle = false;
    const float mid_x = (u.box_left + u.box_right) / 2, mid_y = (u.box_top + u.box_bottom) / 2;
    for (const float hxp : {u.box_left, mid_x, u.box_right}) {
        for (const float hyp : {u.box_top, mid_y, u.box_bottom}) {
            if (hxp == mid_x && hyp == mid_y) continue;  // eight handles: no centre
            if (std::abs(x - hxp) <= u.handle_half_x && std::abs(y - hyp) <= u.handle_half_y) on_handle = true;
        }
    }
    if (near_vertical || near_horizontal || on_handle) return {1, 1, 1, 1};
    return {};
}

void draw_caption_chrome(const CaptionChromeUniforms& u, BgraTarget target) {
    const BandPool::Band band = [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t y = first; y < last; ++y) {
            const float tv = (static_cast<float>(y) + 0.5f) / static_cast<float>(target.height);
            for (std::uint32_t x = 0; x < target.width; ++x) {
                const float tu = (static_cast<float>(x) + 0.5f) / static_cast<float>(target.width);
                if (caption_chrome_fragment(u, tu, tv).a <= 0) continue;
                std::uint8_t* p = target.pixels + (static_cast<std::size_t>(y) * target.width + x) * 4;
                p[0] = p[1] = p[2] = p[3] = 255;
            }
        }
    };
    band_pool().run(target.height, band);
}

}  // namespace tavik::preview::gpu
