#include "mask_pixels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

double clamp01(double x) { return std::clamp(x, 0.0, 1.0); }

double ellipse_distance(const tavik_mask& m, double px, double py, double width, double height) {
    const double rx = std::max(m.c * width, 1e-6);
    const double ry = std::max(m.d * height, 1e-6);
    const double qx = (px - m.a * width) / rx;
    const double qy = (py - m.b * height) / ry;
    return std::min(rx, ry) * (std::sqrt(qx * qx + qy * qy) - 1.0);
}

double rectangle_distance(const tavik_mask& m, double px, double py, double width, double height) {
    const double hx = m.c * width * 0.5;
    const double hy = m.d * height * 0.5;
    const double cx = m.a * width + hx;
    const double cy = m.b * height + hy;
    const double qx = std::fabs(px - cx) - hx;
    const double qy = std::fabs(py - cy) - hy;
    const double ox = std::max(qx, 0.0);
    const double oy = std::max(qy, 0.0);
    return std::min(std::max(qx, qy), 0.0) + std::sqrt(ox * ox + oy * oy);
}

double luminance(const double* c) { return 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]; }

double saturation(const double* c) {
    return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
}

void set_sat(const double* c, double s, double* out) {
    const double high = std::max({c[0], c[1], c[2]});
    const double low = std::min({c[0], c[1], c[2]});
    const double range = high - low;
    for (int i = 0; i < 3; ++i) {
        out[i] = range > 0.0 ? (c[i] - low) * s / range : 0.0;
    }
}

void set_lum(const double* c, double l, double* out) {
    const double d = l - luminance(c);
    for (int i = 0; i < 3; ++i) {
        out[i] = c[i] + d;
    }
    const double lum = luminance(out);
    const double low = std::min({out[0], out[1], out[2]});
    const double high = std::max({out[0], out[1], out[2]});
    if (low < 0.0) {
        for (int i = 0; i < 3; ++i) {
            out[i] = lum + (out[i] - lum) * lum / std::max(lum - low, 1e-6);
        }
    }
    if (high > 1.0) {
        for (int i = 0; i < 3; ++i) {
            out[i] = lum + (out[i] - lum) * (1.0 - lum) / std::max(high - lum, 1e-6);
        }
    }
}

double soft_light_d(double b) { return b <= 0.25 ? ((16.0 * b - 12.0) * b + 4.0) * b : std::sqrt(b); }

double separable(int mode, double b, double s) {
    switch (mode) {
    case 1: return b * s;
    case 2: return 1.0 - (1.0 - b) * (1.0 - s);
    case 3: return b < 0.5 ? 2.0 * b * s : 1.0 - 2.0 * (1.0 - b) * (1.0 - s);
    case 4: return std::min(b + s, 1.0);
    case 5:
        return s <= 0.5 ? b - (1.0 - 2.0 * s) * b * (1.0 - b) : b + (2.0 * s - 1.0) * (soft_light_d(b) - b);
    case 6: return s < 0.5 ? 2.0 * b * s : 1.0 - 2.0 * (1.0 - b) * (1.0 - s);
    case 7:
        return clamp01(s < 0.5 ? 1.0 - (1.0 - b) / std::max(2.0 * s, 1e-6)
                               : b / std::max(2.0 * (1.0 - s), 1e-6));
    case 8: return clamp01(b + 2.0 * s - 1.0);
    case 9: return s < 0.5 ? std::min(b, 2.0 * s) : std::max(b, 2.0 * s - 1.0);
    case 10: return b + s >= 0.9999923704890517 ? 1.0 : 0.0;
    case 11: return std::max(b, s);
    case 12: return clamp01(b / std::max(1.0 - s, 1e-6));
    case 13: return std::min(b, s);
    case 14: return clamp01(1.0 - (1.0 - b) / std::max(s, 1e-6));
    case 15: return clamp01(b + s - 1.0);
    case 16: return std::fabs(b - s);
    case 17: return b + s - 2.0 * b * s;
    case 18: return std::max(b - s, 0.0);
    default: return s;
    }
}

bool finite_all(std::initializer_list<double> values) {
    return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

} // namespace

extern "C" {

int tavik_mask_validate(const tavik_mask* masks, int count) {
    if (count < 0 || (count > 0 && masks == nullptr)) {
        return 0;
    }
    for (int i = 0; i < count; ++i) {
        const tavik_mask& m = masks[i];
        if (m.shape < 0 || m.shape > 2 || m.blend < 0 || m.blend > 2 || m.inverted < 0 || m.inverted > 1 ||
            !std::isfinite(m.opacity) || m.opacity < 0.0 || m.opacity > 1.0 || !std::isfinite(m.feather) ||
            m.feather < 0.0 || !finite_all({m.expansion, m.a, m.b, m.c, m.d}) || m.point_count < 0 ||
            m.point_count >= 1073741824) {
            return 0;
        }
        if (m.point_count > 0) {
            if (m.points == nullptr) {
                return 0;
            }
            for (int k = 0; k < 2 * m.point_count; ++k) {
                if (!std::isfinite(m.points[k])) {
                    return 0;
                }
            }
        }
        if (m.shape == 2 && m.point_count < 3) {
            return 0;
        }
    }
    return 1;
}

double tavik_mask_polygon_sdf(const tavik_mask* mask, double u, double v, double width, double height) {
    if (mask->point_count < 3 || mask->points == nullptr) {
        return 1e9;
    }
    const double px = u * width;
    const double py = v * height;
    double minimum = 1e30;
    int crossings = 0;
    const int n = mask->point_count;
    for (int i = 0, j = n - 1; i < n; j = i++) {
        const double xa = mask->points[2 * j];
        const double ya = mask->points[2 * j + 1];
        const double xb = mask->points[2 * i];
        const double yb = mask->points[2 * i + 1];
        const double ax = xa * width;
        const double ay = ya * height;
        const double ex = xb * width - ax;
        const double ey = yb * height - ay;
        const double t = std::clamp(((px - ax) * ex + (py - ay) * ey) / std::max(ex * ex + ey * ey, 1e-12), 0.0, 1.0);
        const double dx = px - (ax + ex * t);
        const double dy = py - (ay + ey * t);
        minimum = std::min(minimum, dx * dx + dy * dy);
        if (((ya > v) != (yb > v)) && std::fabs(yb - ya) > 1e-6 && u < xa + (v - ya) * (xb - xa) / (yb - ya)) {
            ++crossings;
        }
    }
    const double distance = std::sqrt(minimum);
    return (crossings % 2 == 1) ? -distance : distance;
}

double tavik_mask_smoothstep(double x) {
    const double t = clamp01(x);
    return t * t * (3.0 - 2.0 * t);
}

double tavik_mask_coverage(const tavik_mask* mask, double u, double v, double width, double height) {
    const double px = u * width;
    const double py = v * height;
    double distance = 1e9;
    switch (mask->shape) {
    case 0: distance = ellipse_distance(*mask, px, py, width, height); break;
    case 1: distance = rectangle_distance(*mask, px, py, width, height); break;
    case 2: distance = tavik_mask_polygon_sdf(mask, u, v, width, height); break;
    default: break;
    }
    const double s = distance - mask->expansion;
    double coverage = 0.0;
    if (mask->feather <= 0.0) {
        coverage = s <= 0.0 ? 1.0 : 0.0;
    } else {
        coverage = tavik_mask_smoothstep((0.5 * mask->feather - s) / mask->feather);
    }
    if (mask->inverted != 0) {
        coverage = 1.0 - coverage;
    }
    return clamp01(coverage * mask->opacity);
}

double tavik_mask_apply(const tavik_mask* masks, int count, double alpha, double u, double v, double width,
                        double height) {
    if (count <= 0 || masks == nullptr) {
        return alpha;
    }
    const double first = tavik_mask_coverage(&masks[0], u, v, width, height);
    double acc = masks[0].blend == 1 ? std::max(alpha - first, 0.0) : alpha * first;
    for (int i = 1; i < count; ++i) {
        const double c = tavik_mask_coverage(&masks[i], u, v, width, height);
        switch (masks[i].blend) {
        case 1: acc = std::max(acc - c, 0.0); break;
        case 2: acc = acc * c; break;
        default: acc = std::min(acc + c, 1.0); break;
        }
    }
    return acc;
}

tavik_mask_plane* tavik_mask_plane_new(int width, int height, const char* key, const tavik_mask* masks, int count,
                                       double reference_width, double reference_height) {
    if (!(reference_height > 0.0) || !(reference_width > 0.0) || width <= 0 || height <= 0 || count < 1 ||
        tavik_mask_validate(masks, count) == 0) {
        return nullptr;
    }
    auto* plane = static_cast<tavik_mask_plane*>(std::calloc(1, sizeof(tavik_mask_plane)));
    if (plane == nullptr) {
        return nullptr;
    }
    plane->width = width;
    plane->height = height;
    plane->reference_width = reference_width;
    plane->reference_height = reference_height;
    if (key != nullptr) {
        plane->key = strdup(key);
        if (plane->key == nullptr) {
            std::free(plane);
            return nullptr;
        }
    }
    plane->coverage =
        static_cast<float*>(std::malloc(static_cast<size_t>(width) * static_cast<size_t>(height) * sizeof(float)));
    if (plane->coverage == nullptr) {
        tavik_mask_plane_free(plane);
        return nullptr;
    }
    for (int y = 0; y < height; ++y) {
        const double v = (y + 0.5) / height;
        for (int x = 0; x < width; ++x) {
            const double u = (x + 0.5) / width;
            plane->coverage[static_cast<size_t>(y) * width + x] = static_cast<float>(
                tavik_mask_apply(masks, count, 1.0, u, v, reference_width, reference_height));
        }
    }
    return plane;
}

int tavik_mask_plane_matches(const tavik_mask_plane* plane, int width, int height, const char* key,
                             double reference_width, double reference_height) {
    if (plane == nullptr || plane->coverage == nullptr || plane->width != width || plane->height != height ||
        plane->reference_width != reference_width || plane->reference_height != reference_height) {
        return 0;
    }
    if (plane->key == nullptr || key == nullptr) {
        return plane->key == nullptr && key == nullptr ? 1 : 0;
    }
    return std::strcmp(plane->key, key) == 0 ? 1 : 0;
}

void tavik_mask_plane_free(tavik_mask_plane* plane) {
    if (plane != nullptr) {
        std::free(plane->key);
        std::free(plane->coverage);
        std::free(plane);
    }
}

void tavik_blend_rgb(const tavik_blend_call* call) {
    const double* b = call->backdrop;
    const double* s = call->source;
    double* r = call->result;
    switch (call->mode) {
    case 19: {
        double tmp[3];
        set_sat(s, saturation(b), tmp);
        set_lum(tmp, luminance(b), r);
        return;
    }
    case 20: {
        double tmp[3];
        set_sat(b, saturation(s), tmp);
        set_lum(tmp, luminance(b), r);
        return;
    }
    case 21: set_lum(s, luminance(b), r); return;
    case 22: set_lum(b, luminance(s), r); return;
    default:
        for (int i = 0; i < 3; ++i) {
            r[i] = separable(call->mode, b[i], s[i]);
        }
        return;
    }
}

} // extern "C"
