// Path smoothing: the pair motions are accumulated into a camera path, the
// path is smoothed with a Gaussian window that follows the frame rate and
// the smoothness setting, and each frame gets the correction that moves it
// onto the smooth path, with the zoom that keeps the frame edges out of view.
#include "warp_stabilizer.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <vector>

namespace {

using Matrix = std::array<double, 9>;
constexpr Matrix kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
constexpr double kUnitCorners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};

bool rate_ok(double frame_rate) { return std::isfinite(frame_rate) && frame_rate >= 1.0 && frame_rate <= 1000.0; }

bool ratio_ok(double ratio) { return std::isfinite(ratio) && ratio >= 0.0 && ratio <= 1.0; }

// The normalised Gaussian window of the smoothers; empty for radius 0.
std::vector<double> smoothing_window(double frame_rate, double smoothness, int64_t pairs) {
    const double wanted = std::ceil(frame_rate * (smoothness / 100.0) * 0.5);
    const int64_t radius = std::min(static_cast<int64_t>(wanted), pairs);
    if (radius <= 0) {
        return {};
    }
    const double sigma = std::max(0.5 * static_cast<double>(radius), 0.5);
    std::vector<double> weights(static_cast<size_t>(2 * radius + 1));
    double sum = 0.0;
    for (int64_t k = -radius; k <= radius; ++k) {
        const double ratio = static_cast<double>(k) / sigma;
        weights[static_cast<size_t>(k + radius)] = std::exp(-0.5 * ratio * ratio);
        sum += weights[static_cast<size_t>(k + radius)];
    }
    for (double& weight : weights) {
        weight /= sum;
    }
    return weights;
}

// One value of a path of n + 1 samples (read through `at`), extrapolated
// linearly beyond both ends.
template <typename At>
double path_value(const At& at, int64_t n, int64_t i) {
    if (i < 0) {
        return at(0) + (at(1) - at(0)) * static_cast<double>(i);
    }
    if (i > n) {
        return at(n) + (at(n) - at(n - 1)) * static_cast<double>(i - n);
    }
    return at(i);
}

template <typename At>
double smoothed_at(const At& at, int64_t n, int64_t i, const std::vector<double>& window) {
    const auto radius = static_cast<int64_t>(window.size() / 2);
    double sum = 0.0;
    for (int64_t k = -radius; k <= radius; ++k) {
        sum += window[static_cast<size_t>(k + radius)] * path_value(at, n, i + k);
    }
    return sum;
}

double determinant(const Matrix& m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

bool valid_path_matrix(const double* m) {
    for (int i = 0; i < 9; ++i) {
        if (!std::isfinite(m[i])) {
            return false;
        }
    }
    Matrix copy;
    std::copy(m, m + 9, copy.begin());
    if (std::fabs(determinant(copy)) < 1e-12 || std::fabs(m[8]) < 1e-9) {
        return false;
    }
    for (const auto& corner : kUnitCorners) {
        const double w = m[6] * corner[0] + m[7] * corner[1] + m[8];
        double x = 0.0;
        double y = 0.0;
        if (!(m[8] * w > 0.0) || tavik_warp_map_homography(m, &x, &y, corner[0], corner[1]) != 0) {
            return false;
        }
    }
    return true;
}

bool normalize_matrix(Matrix& m) {
    double largest = 0.0;
    for (double value : m) {
        largest = std::max(largest, std::fabs(value));
    }
    if (!std::isfinite(largest) || largest < 1e-15) {
        return false;
    }
    for (double& value : m) {
        value /= largest;
    }
    return valid_path_matrix(m.data());
}

bool multiply_matrix(const Matrix& a, const Matrix& b, Matrix& out) {
    Matrix product{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            product[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
        }
    }
    out = product;
    return normalize_matrix(out);
}

bool invert_matrix(const Matrix& m, Matrix& out) {
    const double det = determinant(m);
    if (!std::isfinite(det) || std::fabs(det) < 1e-12) {
        return false;
    }
    out = {(m[4] * m[8] - m[5] * m[7]) / det, (m[2] * m[7] - m[1] * m[8]) / det, (m[1] * m[5] - m[2] * m[4]) / det,
           (m[5] * m[6] - m[3] * m[8]) / det, (m[0] * m[8] - m[2] * m[6]) / det, (m[2] * m[3] - m[0] * m[5]) / det,
           (m[3] * m[7] - m[4] * m[6]) / det, (m[1] * m[6] - m[0] * m[7]) / det, (m[0] * m[4] - m[1] * m[3]) / det};
    return normalize_matrix(out);
}

bool scale_covers_all(const std::vector<Matrix>& corrections, double scale) {
    const double lo = 0.5 - 0.5 / scale;
    const double hi = 0.5 + 0.5 / scale;
    const double corners[4][2] = {{lo, lo}, {hi, lo}, {hi, hi}, {lo, hi}};
    for (const Matrix& correction : corrections) {
        Matrix inverse;
        if (!invert_matrix(correction, inverse)) {
            return false;
        }
        for (const auto& corner : corners) {
            double x = 0.0;
            double y = 0.0;
            if (tavik_warp_map_homography(inverse.data(), &x, &y, corner[0], corner[1]) != 0 || x < -1e-9 ||
                x > 1.000000001 || y < -1e-9 || y > 1.000000001) {
                return false;
            }
        }
    }
    return true;
}

// Projective smoothing into `corrections`; false when it cannot be done.
bool smooth_projective(const tavik_warp_homography* motions, int64_t count, const std::vector<double>& window,
                       std::vector<Matrix>& corrections, double& scale) {
    const auto frames = static_cast<size_t>(count) + 1;
    std::vector<Matrix> path(frames);
    path[0] = kIdentity;
    for (size_t i = 0; i + 1 < frames; ++i) {
        Matrix motion;
        std::copy(motions[i].h, motions[i].h + 9, motion.begin());
        if (!multiply_matrix(motion, path[i], path[i + 1])) {
            return false;
        }
    }
    // Corner tracks: x and y of the four unit-square corners per frame.
    std::vector<std::array<double, 8>> tracks(frames);
    for (size_t i = 0; i < frames; ++i) {
        for (int k = 0; k < 4; ++k) {
            if (tavik_warp_map_homography(path[i].data(), &tracks[i][k * 2], &tracks[i][k * 2 + 1],
                                          kUnitCorners[k][0], kUnitCorners[k][1]) != 0) {
                return false;
            }
        }
    }
    corrections.resize(frames);
    for (size_t i = 0; i < frames; ++i) {
        double points[16];
        for (int k = 0; k < 4; ++k) {
            for (int axis = 0; axis < 2; ++axis) {
                const auto at = [&](int64_t f) { return tracks[static_cast<size_t>(f)][k * 2 + axis]; };
                points[k * 4 + 2 + axis] = smoothed_at(at, count, static_cast<int64_t>(i), window);
            }
            points[k * 4] = kUnitCorners[k][0];
            points[k * 4 + 1] = kUnitCorners[k][1];
        }
        Matrix smooth;
        Matrix inverse;
        if (tavik_warp_homography_from_points(points, smooth.data()) != 0 || !invert_matrix(path[i], inverse) ||
            !multiply_matrix(smooth, inverse, corrections[i])) {
            return false;
        }
    }
    scale = 1.0;
    if (!scale_covers_all(corrections, 1.0)) {
        if (!scale_covers_all(corrections, 8.0)) {
            return false;
        }
        double low = 1.0;
        double high = 8.0;
        for (int step = 0; step < 48; ++step) {
            const double middle = 0.5 * (low + high);
            (scale_covers_all(corrections, middle) ? high : low) = middle;
        }
        scale = high;
    }
    const Matrix zoom = {scale, 0, 0.5 - 0.5 * scale, 0, scale, 0.5 - 0.5 * scale, 0, 0, 1};
    for (Matrix& correction : corrections) {
        if (!multiply_matrix(zoom, correction, correction)) {
            return false;
        }
    }
    return true;
}

struct Point {
    double x;
    double y;
};

using Grid = std::vector<Point>;

bool valid_mesh(const Grid& grid, int32_t cols, int32_t rows) {
    return tavik::module::warp::mesh_cells_positive(&grid[0].x, cols, rows);
}

// Barycentric weights of p in triangle (a, b, c); false for a degenerate one.
bool barycentric(const Point& p, const Point& a, const Point& b, const Point& c, double weights[3]) {
    const double doubled = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (!std::isfinite(doubled) || doubled <= 1e-12) {
        return false;
    }
    weights[1] = ((p.x - a.x) * (c.y - a.y) - (p.y - a.y) * (c.x - a.x)) / doubled;
    weights[2] = ((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) / doubled;
    weights[0] = 1.0 - weights[1] - weights[2];
    return true;
}

// The triangles of a grid's cells, rows then columns: (p00, p01, p11) and
// (p00, p11, p10), as node indices.
std::vector<std::array<size_t, 3>> grid_triangles(int32_t cols, int32_t rows) {
    std::vector<std::array<size_t, 3>> triangles;
    for (int32_t r = 0; r + 1 < rows; ++r) {
        for (int32_t c = 0; c + 1 < cols; ++c) {
            const size_t p00 = static_cast<size_t>(r) * cols + c;
            const size_t p01 = p00 + 1;
            const size_t p10 = p00 + cols;
            const size_t p11 = p10 + 1;
            triangles.push_back({p00, p01, p11});
            triangles.push_back({p00, p11, p10});
        }
    }
    return triangles;
}

Point regular_point(int32_t c, int32_t r, int32_t cols, int32_t rows) {
    return {static_cast<double>(c) / (cols - 1), static_cast<double>(r) / (rows - 1)};
}

// A point of frame p carried into frame p + 1 by the pair's mesh.
bool track_point(const tavik_warp_mesh& mesh, const tavik_warp_mesh_node* nodes, const Point& p, Point& out) {
    double x = 0.0;
    double y = 0.0;
    if (tavik_warp_map_homography(mesh.homography.h, &x, &y, p.x, p.y) != 0) {
        return false;
    }
    const double gx = std::clamp(p.x, 0.0, 1.0) * (mesh.cols - 1);
    const double gy = std::clamp(p.y, 0.0, 1.0) * (mesh.rows - 1);
    const int cx = std::min(static_cast<int>(std::floor(gx)), mesh.cols - 2);
    const int cy = std::min(static_cast<int>(std::floor(gy)), mesh.rows - 2);
    const double fx = gx - cx;
    const double fy = gy - cy;
    const auto node = [&](int c, int r) -> const tavik_warp_mesh_node& {
        return nodes[static_cast<size_t>(r) * mesh.cols + c];
    };
    const double dx = (1 - fy) * ((1 - fx) * node(cx, cy).dx + fx * node(cx + 1, cy).dx) +
                      fy * ((1 - fx) * node(cx, cy + 1).dx + fx * node(cx + 1, cy + 1).dx);
    const double dy = (1 - fy) * ((1 - fx) * node(cx, cy).dy + fx * node(cx + 1, cy).dy) +
                      fy * ((1 - fx) * node(cx, cy + 1).dy + fx * node(cx + 1, cy + 1).dy);
    out = {x + dx / mesh.width, y + dy / mesh.height};
    return std::isfinite(out.x) && std::isfinite(out.y);
}

bool validate_pairs(const tavik_warp_mesh* meshes, const tavik_warp_mesh_node* nodes, int64_t count, int32_t cols,
                    int32_t rows) {
    const size_t per_pair = static_cast<size_t>(cols) * rows;
    for (int64_t p = 0; p < count; ++p) {
        const tavik_warp_mesh& mesh = meshes[p];
        if (mesh.width <= 0 || mesh.height <= 0 || mesh.cols != cols || mesh.rows != rows ||
            !ratio_ok(mesh.confidence) || !ratio_ok(mesh.homography.inlier_ratio)) {
            return false;
        }
        for (double value : mesh.homography.h) {
            if (!std::isfinite(value)) {
                return false;
            }
        }
        for (size_t i = 0; i < per_pair; ++i) {
            const tavik_warp_mesh_node& node = nodes[static_cast<size_t>(p) * per_pair + i];
            if (!std::isfinite(node.dx) || !std::isfinite(node.dy) || !ratio_ok(node.weight)) {
                return false;
            }
        }
    }
    return true;
}

// The smallest zoom that keeps every display grid's border outside the
// frame; 0 when none up to 8 does.
double required_auto_scale(const std::vector<Grid>& grids, int32_t cols, int32_t rows) {
    double scale = 1.0;
    const auto need = [&scale](double value, bool low_side) {
        if (low_side) {
            if (value > 1e-10) {
                if (value >= 0.5) {
                    return false;
                }
                scale = std::max(scale, 0.5 / (0.5 - value));
            }
        } else if (value < 0.9999999999) {
            if (value <= 0.5) {
                return false;
            }
            scale = std::max(scale, 0.5 / (value - 0.5));
        }
        return true;
    };
    for (const Grid& grid : grids) {
        for (int32_t c = 0; c < cols; ++c) {
            if (!need(grid[static_cast<size_t>(c)].y, true) ||
                !need(grid[static_cast<size_t>(rows - 1) * cols + c].y, false)) {
                return 0.0;
            }
        }
        for (int32_t r = 0; r < rows; ++r) {
            if (!need(grid[static_cast<size_t>(r) * cols].x, true) ||
                !need(grid[static_cast<size_t>(r) * cols + cols - 1].x, false)) {
                return 0.0;
            }
        }
    }
    if (!std::isfinite(scale) || scale > 8.0) {
        return 0.0;
    }
    if (scale > 1.0) {
        scale *= 1.000000001;
        if (scale > 8.0) {
            return 0.0;
        }
    }
    return scale;
}

bool scaled_mesh_covers_frame(const Grid& display, const Grid& source,
                              const std::vector<std::array<size_t, 3>>& triangles) {
    for (double x : {0.0, 0.5, 1.0}) {
        for (double y : {0.0, 0.5, 1.0}) {
            bool covered = false;
            for (const auto& t : triangles) {
                double w[3];
                if (!barycentric({x, y}, display[t[0]], display[t[1]], display[t[2]], w) || w[0] < -1e-9 ||
                    w[1] < -1e-9 || w[2] < -1e-9) {
                    continue;
                }
                const double sx = w[0] * source[t[0]].x + w[1] * source[t[1]].x + w[2] * source[t[2]].x;
                const double sy = w[0] * source[t[0]].y + w[1] * source[t[1]].y + w[2] * source[t[2]].y;
                covered = sx >= -1e-7 && sx <= 1.0000001 && sy >= -1e-7 && sy <= 1.0000001;
                break;
            }
            if (!covered) {
                return false;
            }
        }
    }
    return true;
}

// Mesh smoothing; 2 when the path cannot be smoothed.
int smooth_mesh(const tavik_warp_mesh* meshes, const tavik_warp_mesh_node* nodes, int64_t count, int32_t cols,
                int32_t rows, const std::vector<double>& window, double* source_positions,
                double* display_positions, double* scale_out) {
    const size_t per_grid = static_cast<size_t>(cols) * rows;
    const auto frames = static_cast<size_t>(count) + 1;
    Grid regular(per_grid);
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            regular[static_cast<size_t>(r) * cols + c] = regular_point(c, r, cols, rows);
        }
    }
    std::vector<Grid> tracked(frames, regular);
    for (size_t p = 0; p + 1 < frames; ++p) {
        for (size_t i = 0; i < per_grid; ++i) {
            if (!track_point(meshes[p], nodes + p * per_grid, tracked[p][i], tracked[p + 1][i])) {
                return 2;
            }
        }
        if (!valid_mesh(tracked[p + 1], cols, rows)) {
            return 2;
        }
    }
    std::vector<Grid> display = tracked;
    if (!window.empty()) {
        for (size_t i = 0; i < per_grid; ++i) {
            const auto x_at = [&](int64_t f) { return tracked[static_cast<size_t>(f)][i].x; };
            const auto y_at = [&](int64_t f) { return tracked[static_cast<size_t>(f)][i].y; };
            for (size_t f = 0; f < frames; ++f) {
                display[f][i] = {smoothed_at(x_at, count, static_cast<int64_t>(f), window),
                                 smoothed_at(y_at, count, static_cast<int64_t>(f), window)};
            }
        }
    }
    const auto triangles = grid_triangles(cols, rows);
    for (size_t f = 0; f < frames; ++f) {
        if (!valid_mesh(display[f], cols, rows)) {
            return 2;
        }
        // Where each regular grid point of the source is displayed.
        Grid inverted(per_grid);
        for (size_t g = 0; g < per_grid; ++g) {
            double best_minimum = -std::numeric_limits<double>::infinity();
            double best_weights[3] = {};
            const std::array<size_t, 3>* best = nullptr;
            for (const auto& t : triangles) {
                double w[3];
                if (!barycentric(regular[g], tracked[f][t[0]], tracked[f][t[1]], tracked[f][t[2]], w)) {
                    return 2;
                }
                const double minimum = std::min({w[0], w[1], w[2]});
                if (minimum > best_minimum) {
                    best_minimum = minimum;
                    best = &t;
                    std::copy(w, w + 3, best_weights);
                }
                if (minimum >= -1e-9) {
                    best = &t;
                    std::copy(w, w + 3, best_weights);
                    break;
                }
            }
            const auto& t = *best;
            inverted[g] = {best_weights[0] * display[f][t[0]].x + best_weights[1] * display[f][t[1]].x +
                               best_weights[2] * display[f][t[2]].x,
                           best_weights[0] * display[f][t[0]].y + best_weights[1] * display[f][t[1]].y +
                               best_weights[2] * display[f][t[2]].y};
            if (!std::isfinite(inverted[g].x) || !std::isfinite(inverted[g].y)) {
                return 2;
            }
        }
        if (!valid_mesh(inverted, cols, rows)) {
            return 2;
        }
        display[f] = std::move(inverted);
    }
    const double scale = required_auto_scale(display, cols, rows);
    if (scale == 0.0) {
        return 2;
    }
    for (size_t f = 0; f < frames; ++f) {
        for (size_t i = 0; i < per_grid; ++i) {
            Point& p = display[f][i];
            p = {(p.x - 0.5) * scale + 0.5, (p.y - 0.5) * scale + 0.5};
            source_positions[(f * per_grid + i) * 2] = regular[i].x;
            source_positions[(f * per_grid + i) * 2 + 1] = regular[i].y;
            display_positions[(f * per_grid + i) * 2] = p.x;
            display_positions[(f * per_grid + i) * 2 + 1] = p.y;
        }
        if (!scaled_mesh_covers_frame(display[f], regular, triangles)) {
            return 2;
        }
    }
    *scale_out = scale;
    return 0;
}

} // namespace

extern "C" {

int tavik_warp_smooth_translation_path(const tavik_warp_translation* motions, int64_t count, int32_t width,
                                       int32_t height, tavik_warp_translation_correction* corrections,
                                       double frame_rate, double smoothness) {
    if (motions == nullptr || corrections == nullptr || count < 1 || count > 0x7ffffffe || width <= 0 ||
        height <= 0 || !rate_ok(frame_rate) || !std::isfinite(smoothness) || smoothness < 0.0 ||
        smoothness > 1000.0) {
        return 1;
    }
    for (int64_t i = 0; i < count; ++i) {
        if (!std::isfinite(motions[i].dx) || !std::isfinite(motions[i].dy) || !ratio_ok(motions[i].inlier_ratio)) {
            return 1;
        }
    }
    std::vector<double> xs;
    std::vector<double> ys;
    try {
        xs.assign(static_cast<size_t>(count) + 1, 0.0);
        ys.assign(static_cast<size_t>(count) + 1, 0.0);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    for (int64_t i = 0; i < count; ++i) {
        xs[static_cast<size_t>(i) + 1] = xs[static_cast<size_t>(i)] + motions[i].dx;
        ys[static_cast<size_t>(i) + 1] = ys[static_cast<size_t>(i)] + motions[i].dy;
    }
    const std::vector<double> window = smoothing_window(frame_rate, smoothness, count);
    const auto x_at = [&](int64_t i) { return xs[static_cast<size_t>(i)]; };
    const auto y_at = [&](int64_t i) { return ys[static_cast<size_t>(i)]; };
    double largest_x = 0.0;
    double largest_y = 0.0;
    for (int64_t i = 0; i <= count; ++i) {
        const double sx = window.empty() ? x_at(i) : smoothed_at(x_at, count, i, window);
        const double sy = window.empty() ? y_at(i) : smoothed_at(y_at, count, i, window);
        corrections[i].dx = sx - x_at(i);
        corrections[i].dy = sy - y_at(i);
        largest_x = std::max(largest_x, std::fabs(corrections[i].dx));
        largest_y = std::max(largest_y, std::fabs(corrections[i].dy));
    }
    const double scale = std::max(2.0 * largest_x / width + 1.0, 2.0 * largest_y / height + 1.0);
    for (int64_t i = 0; i <= count; ++i) {
        corrections[i].scale = scale;
    }
    return 0;
}

int tavik_warp_smooth_projective_path(const tavik_warp_homography* motions, int64_t count,
                                      tavik_warp_projective_correction* corrections, double frame_rate,
                                      double smoothness) {
    if (corrections == nullptr || count < 1 || count > 0x7ffffffe) {
        return 1;
    }
    const auto reset = [&]() {
        for (int64_t i = 0; i <= count; ++i) {
            std::copy(kIdentity.begin(), kIdentity.end(), corrections[i].h);
            corrections[i].scale = 1.0;
        }
    };
    reset();
    if (motions == nullptr || !rate_ok(frame_rate) || !std::isfinite(smoothness) || smoothness < 0.0 ||
        smoothness > 1000.0) {
        return 1;
    }
    for (int64_t i = 0; i < count; ++i) {
        if (!valid_path_matrix(motions[i].h) || !ratio_ok(motions[i].inlier_ratio)) {
            return 1;
        }
    }
    const std::vector<double> window = smoothing_window(frame_rate, smoothness, count);
    if (window.empty()) {
        return 0;
    }
    std::vector<Matrix> smoothed;
    double scale = 1.0;
    bool done = false;
    try {
        done = smooth_projective(motions, count, window, smoothed, scale);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    if (!done) {
        reset();
        return 2;
    }
    for (int64_t i = 0; i <= count; ++i) {
        std::copy(smoothed[static_cast<size_t>(i)].begin(), smoothed[static_cast<size_t>(i)].end(), corrections[i].h);
        corrections[i].scale = scale;
    }
    return 0;
}

int tavik_warp_smooth_mesh_path(const tavik_warp_mesh* meshes, const tavik_warp_mesh_node* nodes, int64_t count,
                                int32_t cols, int32_t rows, double* source_positions, double* display_positions,
                                int64_t capacity, double frame_rate, double smoothness, double* scale_out) {
    if (count < 0 || count > 0x7ffffffe || cols < 2 || cols > 64 || rows < 2 || rows > 64 || !rate_ok(frame_rate) ||
        !std::isfinite(smoothness) || smoothness < 0.0 || smoothness > 100.0 || source_positions == nullptr ||
        display_positions == nullptr || source_positions == display_positions || scale_out == nullptr ||
        (count > 0 && (meshes == nullptr || nodes == nullptr))) {
        return 1;
    }
    const int64_t per_grid = static_cast<int64_t>(cols) * rows;
    if (count >= 0x7fffffff / per_grid || capacity < per_grid * (count + 1) ||
        !validate_pairs(meshes, nodes, count, cols, rows)) {
        return 1;
    }
    try {
        return smooth_mesh(meshes, nodes, count, cols, rows, smoothing_window(frame_rate, smoothness, count),
                           source_positions, display_positions, scale_out);
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

} // extern "C"
