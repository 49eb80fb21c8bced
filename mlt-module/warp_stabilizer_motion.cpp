// Motion between two analysis frames: a block matcher tracks a grid of
// textured patches, and robust fits turn the tracked fields into a
// translation, a similarity, a homography or a homography with a residual
// mesh.
#include "warp_stabilizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr double kInlierSquared = 6.25;

struct Frames {
    const uint8_t* prev;
    int32_t prev_stride;
    const uint8_t* cur;
    int32_t cur_stride;
    int32_t width;
    int32_t height;
};

bool params_valid(const tavik_warp_params* params) {
    return params != nullptr && params->patch_radius >= 1 && params->patch_radius <= 16 &&
           params->search_radius >= 0 && params->search_radius <= 128 && params->grid_step >= 2 &&
           params->grid_step <= 256 && std::isfinite(params->min_texture) && params->min_texture >= 0.0 &&
           params->min_texture <= 255.0;
}

struct GridShape {
    int32_t margin = 0;
    int64_t cols = 0;
    int64_t rows = 0;
};

// The field grid, or false when the parameters or the size cannot hold one.
bool grid_shape(int32_t width, int32_t height, const tavik_warp_params* params, GridShape& shape) {
    if (!params_valid(params) || width <= 0 || height <= 0) {
        return false;
    }
    shape.margin = params->patch_radius + params->search_radius + 1;
    if (2 * shape.margin >= width || 2 * shape.margin >= height) {
        return false;
    }
    shape.cols = (width - 2 * shape.margin + params->grid_step - 1) / params->grid_step;
    shape.rows = (height - 2 * shape.margin + params->grid_step - 1) / params->grid_step;
    return shape.cols * shape.rows <= 0x7fffffff;
}

bool frames_valid(const Frames& frames) {
    return frames.prev != nullptr && frames.cur != nullptr && frames.width > 0 && frames.height > 0 &&
           frames.prev_stride >= frames.width && frames.cur_stride >= frames.width;
}

class BlockMatcher {
public:
    BlockMatcher(const Frames& frames, const tavik_warp_params& params)
        : frames_(frames), radius_(params.patch_radius), search_(params.search_radius),
          pixels_(static_cast<double>((2 * params.patch_radius + 1) * (2 * params.patch_radius + 1))),
          min_texture_(params.min_texture) {}

    // Tracks the field at (x, y); false when its patch is too flat.
    bool track(int32_t x, int32_t y, tavik_warp_field& field) {
        if (texture(x, y) < min_texture_) {
            return false;
        }
        prev_mean_ = mean(frames_.prev, frames_.prev_stride, x, y);
        x_ = x;
        y_ = y;
        int step = 1;
        while (step <= search_ / 4) {
            step *= 2;
        }
        int best_dx = 0;
        int best_dy = 0;
        double best = std::numeric_limits<double>::infinity();
        for (int dy = -search_; dy <= search_; dy += step) {
            for (int dx = -search_; dx <= search_; dx += step) {
                const double error = patch_error(dx, dy);
                if (error < best) {
                    best = error;
                    best_dx = dx;
                    best_dy = dy;
                }
            }
        }
        while (step > 1) {
            step /= 2;
            const int centre_dx = best_dx;
            const int centre_dy = best_dy;
            for (int dy = centre_dy - step; dy <= centre_dy + step; dy += step) {
                for (int dx = centre_dx - step; dx <= centre_dx + step; dx += step) {
                    if (std::abs(dx) > search_ || std::abs(dy) > search_) {
                        continue;
                    }
                    const double error = patch_error(dx, dy);
                    if (error < best) {
                        best = error;
                        best_dx = dx;
                        best_dy = dy;
                    }
                }
            }
        }
        double neighbour = std::numeric_limits<double>::infinity();
        for (int dy = best_dy - 1; dy <= best_dy + 1; ++dy) {
            for (int dx = best_dx - 1; dx <= best_dx + 1; ++dx) {
                if ((dx == best_dx && dy == best_dy) || std::abs(dx) > search_ || std::abs(dy) > search_) {
                    continue;
                }
                neighbour = std::min(neighbour, patch_error(dx, dy));
            }
        }
        const double confidence = std::isfinite(neighbour) ? std::max(neighbour - best, 0.0) : 0.0;
        field = {x, y, best_dx, best_dy, confidence};
        return true;
    }

private:
    int at(const uint8_t* plane, int32_t stride, int x, int y) const {
        return plane[static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x)];
    }

    double texture(int x, int y) const {
        int64_t sum = 0;
        for (int py = y - radius_; py <= y + radius_; ++py) {
            for (int px = x - radius_; px <= x + radius_; ++px) {
                sum += std::abs(at(frames_.prev, frames_.prev_stride, px + 1, py) -
                                at(frames_.prev, frames_.prev_stride, px - 1, py)) +
                       std::abs(at(frames_.prev, frames_.prev_stride, px, py + 1) -
                                at(frames_.prev, frames_.prev_stride, px, py - 1));
            }
        }
        return static_cast<double>(sum) / (2.0 * pixels_);
    }

    double mean(const uint8_t* plane, int32_t stride, int x, int y) const {
        int64_t sum = 0;
        for (int py = y - radius_; py <= y + radius_; ++py) {
            for (int px = x - radius_; px <= x + radius_; ++px) {
                sum += at(plane, stride, px, py);
            }
        }
        return static_cast<double>(sum) / pixels_;
    }

    double patch_error(int dx, int dy) const {
        const double cur_mean = mean(frames_.cur, frames_.cur_stride, x_ + dx, y_ + dy);
        double sum = 0.0;
        for (int oy = -radius_; oy <= radius_; ++oy) {
            for (int ox = -radius_; ox <= radius_; ++ox) {
                const double p = at(frames_.prev, frames_.prev_stride, x_ + ox, y_ + oy) - prev_mean_;
                const double c = at(frames_.cur, frames_.cur_stride, x_ + dx + ox, y_ + dy + oy) - cur_mean;
                sum += std::fabs(p - c);
            }
        }
        return sum / pixels_;
    }

    Frames frames_;
    int radius_;
    int search_;
    double pixels_;
    double min_texture_;
    int x_ = 0;
    int y_ = 0;
    double prev_mean_ = 0.0;
};

int track_into(const Frames& frames, const tavik_warp_params* params, tavik_warp_field* fields, int64_t capacity,
               int64_t* count) {
    GridShape shape;
    if (!frames_valid(frames) || !grid_shape(frames.width, frames.height, params, shape) || fields == nullptr ||
        shape.cols * shape.rows > capacity) {
        return 1;
    }
    BlockMatcher matcher(frames, *params);
    int64_t kept = 0;
    for (int32_t y = shape.margin; y < frames.height - shape.margin; y += params->grid_step) {
        for (int32_t x = shape.margin; x < frames.width - shape.margin; x += params->grid_step) {
            if (matcher.track(x, y, fields[kept])) {
                ++kept;
            }
        }
    }
    *count = kept;
    return 0;
}

// Tracks every field into a vector; false for invalid input or no memory.
bool track_all(const Frames& frames, const tavik_warp_params* params, std::vector<tavik_warp_field>& fields) {
    const int64_t capacity = tavik_warp_field_capacity(frames.width, frames.height, params);
    if (capacity <= 0 || !frames_valid(frames)) {
        return false;
    }
    try {
        fields.resize(static_cast<size_t>(capacity));
    } catch (const std::bad_alloc&) {
        return false;
    }
    int64_t count = 0;
    if (track_into(frames, params, fields.data(), capacity, &count) != 0) {
        return false;
    }
    fields.resize(static_cast<size_t>(count));
    return true;
}

double field_weight(double confidence) { return std::min(std::max(confidence, 0.0), 32.0) + 1.0; }

void identity(double* h) {
    for (int i = 0; i < 9; ++i) {
        h[i] = (i % 4 == 0) ? 1.0 : 0.0;
    }
}

// Gauss-Jordan elimination of an 8 x 9 augmented system.
bool solve_linear_system(double system[8][9], double* solution) {
    for (int column = 0; column < 8; ++column) {
        int pivot = column;
        for (int row = column + 1; row < 8; ++row) {
            if (std::fabs(system[row][column]) > std::fabs(system[pivot][column])) {
                pivot = row;
            }
        }
        if (!std::isfinite(system[pivot][column]) || std::fabs(system[pivot][column]) < 1e-10) {
            return false;
        }
        if (pivot != column) {
            std::swap(system[pivot], system[column]);
        }
        const double divisor = system[column][column];
        for (int k = column; k < 9; ++k) {
            system[column][k] /= divisor;
        }
        for (int row = 0; row < 8; ++row) {
            if (row == column) {
                continue;
            }
            const double factor = system[row][column];
            if (factor == 0.0) {
                continue;
            }
            for (int k = column; k < 9; ++k) {
                system[row][k] -= factor * system[column][k];
            }
        }
    }
    for (int i = 0; i < 8; ++i) {
        solution[i] = system[i][8];
        if (!std::isfinite(solution[i])) {
            return false;
        }
    }
    return true;
}

bool stable_projective_geometry(const double* h) {
    const double det = h[0] * (h[4] * h[8] - h[5] * h[7]) - h[1] * (h[3] * h[8] - h[5] * h[6]) +
                       h[2] * (h[3] * h[7] - h[4] * h[6]);
    if (!std::isfinite(det) || std::fabs(det) < 1e-8 || std::fabs(h[8]) < 1e-6) {
        return false;
    }
    constexpr double kCorners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const auto& corner : kCorners) {
        if (!(h[8] * (h[6] * corner[0] + h[7] * corner[1] + h[8]) > 0.0)) {
            return false;
        }
    }
    return true;
}

bool valid_geometry(const double* h) {
    if (!stable_projective_geometry(h)) {
        return false;
    }
    constexpr double kPoints[5][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5, 0.5}};
    double mapped[5][2];
    for (int i = 0; i < 5; ++i) {
        if (tavik_warp_map_homography(h, &mapped[i][0], &mapped[i][1], kPoints[i][0], kPoints[i][1]) != 0 ||
            mapped[i][0] < -1.0 || mapped[i][0] > 2.0 || mapped[i][1] < -1.0 || mapped[i][1] > 2.0) {
            return false;
        }
    }
    double twice_area = 0.0;
    for (int i = 0; i < 4; ++i) {
        const int j = (i + 1) % 4;
        twice_area += mapped[i][0] * mapped[j][1] - mapped[j][0] * mapped[i][1];
    }
    return twice_area > 0.1 && twice_area < 20.0;
}

// The two rows a correspondence (u, v) -> (u', v') adds to the system.
void correspondence_rows(double u, double v, double up, double vp, double rows[2][9]) {
    const double first[9] = {u, v, 1, 0, 0, 0, -up * u, -up * v, up};
    const double second[9] = {0, 0, 0, u, v, 1, -vp * u, -vp * v, vp};
    std::copy(first, first + 9, rows[0]);
    std::copy(second, second + 9, rows[1]);
}

bool homography_from_four(const double points[4][4], double* h) {
    double system[8][9];
    for (int i = 0; i < 4; ++i) {
        double rows[2][9];
        correspondence_rows(points[i][0], points[i][1], points[i][2], points[i][3], rows);
        std::copy(rows[0], rows[0] + 9, system[2 * i]);
        std::copy(rows[1], rows[1] + 9, system[2 * i + 1]);
    }
    double solution[8];
    if (!solve_linear_system(system, solution)) {
        return false;
    }
    std::copy(solution, solution + 8, h);
    h[8] = 1.0;
    return true;
}

struct Score {
    int64_t inliers = 0;
    double residual_sum = 0.0;
};

bool field_residual(const double* h, const tavik_warp_field& field, int32_t width, int32_t height, double& rx,
                    double& ry) {
    const double u = static_cast<double>(field.x) / width;
    const double v = static_cast<double>(field.y) / height;
    const double w = h[6] * u + h[7] * v + h[8];
    if (!std::isfinite(w) || std::fabs(w) < 1e-9) {
        return false;
    }
    rx = ((h[0] * u + h[1] * v + h[2]) / w) * width - (field.x + field.dx);
    ry = ((h[3] * u + h[4] * v + h[5]) / w) * height - (field.y + field.dy);
    return std::isfinite(rx) && std::isfinite(ry);
}

bool is_inlier(const double* h, const tavik_warp_field& field, int32_t width, int32_t height, double* squared) {
    double rx = 0.0;
    double ry = 0.0;
    if (!field_residual(h, field, width, height, rx, ry)) {
        return false;
    }
    *squared = rx * rx + ry * ry;
    return *squared <= kInlierSquared;
}

Score score_model(const double* h, const tavik_warp_field* fields, int64_t count, int32_t width, int32_t height) {
    Score score;
    for (int64_t i = 0; i < count; ++i) {
        double squared = 0.0;
        if (is_inlier(h, fields[i], width, height, &squared)) {
            ++score.inliers;
            score.residual_sum += squared;
        }
    }
    return score;
}

void accumulate_normal_row(const double row[9], double weight, double normal[8][9]) {
    for (int i = 0; i < 8; ++i) {
        for (int k = 0; k < 9; ++k) {
            normal[i][k] += weight * row[i] * row[k];
        }
    }
}

struct Generator {
    uint32_t state = 1413567049u;
    int64_t draw(int64_t count) {
        state = state * 1664525u + 1013904223u;
        return static_cast<int64_t>(state % static_cast<uint64_t>(count));
    }
};

// Draws four distinct field indices; false when the draws run out.
bool draw_four(Generator& generator, int64_t count, int64_t picked[4]) {
    picked[0] = generator.draw(count);
    for (int k = 1; k < 4; ++k) {
        bool found = false;
        for (int attempt = 0; attempt < 65 && !found; ++attempt) {
            const int64_t candidate = generator.draw(count);
            found = std::find(picked, picked + k, candidate) == picked + k;
            if (found) {
                picked[k] = candidate;
            }
        }
        if (!found) {
            return false;
        }
    }
    return true;
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double weighted_median(std::vector<std::pair<double, double>> values, double total) {
    std::sort(values.begin(), values.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    double running = 0.0;
    for (const auto& [value, weight] : values) {
        running += weight;
        if (running >= total / 2.0) {
            return value;
        }
    }
    return values.back().first;
}

bool valid_mesh_geometry(const tavik_warp_mesh& mesh, const tavik_warp_mesh_node* nodes) {
    for (int32_t r = 0; r + 1 < mesh.rows; ++r) {
        for (int32_t c = 0; c + 1 < mesh.cols; ++c) {
            const double corners[4][2] = {{double(c) / (mesh.cols - 1), double(r) / (mesh.rows - 1)},
                                          {double(c + 1) / (mesh.cols - 1), double(r) / (mesh.rows - 1)},
                                          {double(c + 1) / (mesh.cols - 1), double(r + 1) / (mesh.rows - 1)},
                                          {double(c) / (mesh.cols - 1), double(r + 1) / (mesh.rows - 1)}};
            double p[4][2];
            for (int k = 0; k < 4; ++k) {
                if (tavik_warp_map_mesh(&mesh, nodes, &p[k][0], &p[k][1], corners[k][0], corners[k][1]) != 0) {
                    return false;
                }
            }
            const auto cross = [&](int a, int b) {
                return (p[a][0] - p[0][0]) * (p[b][1] - p[0][1]) - (p[a][1] - p[0][1]) * (p[b][0] - p[0][0]);
            };
            if (!(cross(1, 2) > 1e-8) || !(cross(2, 3) > 1e-8)) {
                return false;
            }
        }
    }
    return true;
}

void mesh_node(const tavik_warp_mesh& mesh, const std::vector<tavik_warp_field>& fields, double search_radius,
               int32_t i, int32_t j, tavik_warp_mesh_node& node) {
    const double width = mesh.width;
    const double height = mesh.height;
    const double node_x = i * width / (mesh.cols - 1);
    const double node_y = j * height / (mesh.rows - 1);
    const double sigma_x = 0.75 * width / (mesh.cols - 1);
    const double sigma_y = 0.75 * height / (mesh.rows - 1);
    const double limit = std::max(1.5 * search_radius, 4.0);
    struct Sample {
        double rx;
        double ry;
        double spatial;
        double trust;
    };
    std::vector<Sample> samples;
    for (const tavik_warp_field& field : fields) {
        double mx = 0.0;
        double my = 0.0;
        if (tavik_warp_map_homography(mesh.homography.h, &mx, &my, field.x / width, field.y / height) != 0) {
            continue;
        }
        const double rx = field.x + field.dx - width * mx;
        const double ry = field.y + field.dy - height * my;
        const double ex = (field.x - node_x) / sigma_x;
        const double ey = (field.y - node_y) / sigma_y;
        const double spatial = std::exp(-0.5 * (ex * ex + ey * ey));
        const double trust = std::min(std::max(field.confidence, 0.0), 32.0) * 0.125 + 1.0;
        samples.push_back({rx, ry, spatial, trust});
    }
    std::vector<std::pair<double, double>> xs;
    std::vector<std::pair<double, double>> ys;
    double first_sum = 0.0;
    for (const Sample& s : samples) {
        if (std::isfinite(s.rx) && std::isfinite(s.ry) && std::hypot(s.rx, s.ry) <= limit && s.spatial >= 1e-4) {
            const double weight = s.spatial * s.trust;
            xs.emplace_back(s.rx, weight);
            ys.emplace_back(s.ry, weight);
            first_sum += weight;
        }
    }
    if (xs.size() <= 3 || !(first_sum > 0.0)) {
        return;
    }
    const double median_x = weighted_median(xs, first_sum);
    const double median_y = weighted_median(ys, first_sum);
    double second_sum = 0.0;
    double sum_x = 0.0;
    double sum_y = 0.0;
    int used = 0;
    for (const Sample& s : samples) {
        if (!std::isfinite(s.rx) || !std::isfinite(s.ry) || s.spatial < 1e-4) {
            continue;
        }
        const double d = std::hypot(s.rx - median_x, s.ry - median_y);
        if (!(d <= 3.5)) {
            continue;
        }
        const double weight = s.spatial * s.trust * std::max(1.0 - (d / 3.5) * (d / 3.5), 0.0);
        second_sum += weight;
        sum_x += weight * s.rx;
        sum_y += weight * s.ry;
        ++used;
    }
    if (used <= 3 || !(second_sum > 0.0)) {
        return;
    }
    node = {sum_x / second_sum, sum_y / second_sum, std::min(second_sum / first_sum, 1.0)};
}

} // namespace

extern "C" {

tavik_warp_params tavik_warp_translation_defaults(void) { return tavik_warp_params{3, 12, 16, 8.0}; }

int64_t tavik_warp_field_capacity(int32_t width, int32_t height, const tavik_warp_params* params) {
    GridShape shape;
    return grid_shape(width, height, params, shape) ? shape.cols * shape.rows : 0;
}

int tavik_warp_track_fields(const uint8_t* prev, int32_t prev_stride, const uint8_t* cur, int32_t cur_stride,
                            int32_t width, int32_t height, const tavik_warp_params* params, tavik_warp_field* fields,
                            int64_t capacity, int64_t* count_out) {
    if (count_out == nullptr) {
        return 1;
    }
    *count_out = 0;
    return track_into(Frames{prev, prev_stride, cur, cur_stride, width, height}, params, fields, capacity, count_out);
}

int tavik_warp_estimate_translation(const uint8_t* prev, int32_t prev_stride, const uint8_t* cur, int32_t cur_stride,
                                    int32_t width, int32_t height, const tavik_warp_params* params,
                                    tavik_warp_translation* result) {
    if (result == nullptr) {
        return 1;
    }
    *result = tavik_warp_translation{};
    std::vector<tavik_warp_field> fields;
    if (!track_all(Frames{prev, prev_stride, cur, cur_stride, width, height}, params, fields)) {
        return 1;
    }
    if (fields.empty()) {
        return 2;
    }
    std::vector<double> dxs;
    std::vector<double> dys;
    for (const auto& field : fields) {
        dxs.push_back(field.dx);
        dys.push_back(field.dy);
    }
    const double median_dx = median_of(dxs);
    const double median_dy = median_of(dys);
    double sum_x = 0.0;
    double sum_y = 0.0;
    double weights = 0.0;
    int32_t inliers = 0;
    for (const auto& field : fields) {
        const double ex = field.dx - median_dx;
        const double ey = field.dy - median_dy;
        if (ex * ex + ey * ey <= 4.0) {
            const double weight = field_weight(field.confidence);
            sum_x += weight * field.dx;
            sum_y += weight * field.dy;
            weights += weight;
            ++inliers;
        }
    }
    result->dx = sum_x / weights;
    result->dy = sum_y / weights;
    result->candidates = static_cast<int32_t>(fields.size());
    result->inliers = inliers;
    result->inlier_ratio = static_cast<double>(inliers) / static_cast<double>(fields.size());
    return inliers > 3 ? 0 : 2;
}

int tavik_warp_estimate_similarity(const uint8_t* prev, int32_t prev_stride, const uint8_t* cur, int32_t cur_stride,
                                   int32_t width, int32_t height, const tavik_warp_params* params,
                                   tavik_warp_similarity* result) {
    if (result == nullptr) {
        return 1;
    }
    *result = tavik_warp_similarity{0, 0, 0, 1, 0, 0, 0};
    std::vector<tavik_warp_field> fields;
    if (!track_all(Frames{prev, prev_stride, cur, cur_stride, width, height}, params, fields)) {
        return 1;
    }
    if (fields.empty()) {
        return 2;
    }
    const size_t n = fields.size();
    struct Model {
        double a;
        double b;
        double tx;
        double ty;
    };
    const auto residual = [&](const Model& m, const tavik_warp_field& f) {
        const double ex = m.a * f.x - m.b * f.y + m.tx - (f.x + f.dx);
        const double ey = m.b * f.x + m.a * f.y + m.ty - (f.y + f.dy);
        return ex * ex + ey * ey;
    };
    const auto score = [&](const Model& m) {
        Score s;
        for (const auto& f : fields) {
            const double squared = residual(m, f);
            if (squared <= kInlierSquared) {
                ++s.inliers;
                s.residual_sum += squared;
            }
        }
        return s;
    };
    bool have_best = false;
    Model best{};
    Score best_score;
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = i + 1; j < n; ++j) {
            const double ddx = fields[j].x - fields[i].x;
            const double ddy = fields[j].y - fields[i].y;
            const double norm = ddx * ddx + ddy * ddy;
            if (norm < 64.0) {
                continue;
            }
            const double ddxp = (fields[j].x + fields[j].dx) - (fields[i].x + fields[i].dx);
            const double ddyp = (fields[j].y + fields[j].dy) - (fields[i].y + fields[i].dy);
            const double a = (ddx * ddxp + ddy * ddyp) / norm;
            const double b = (ddx * ddyp - ddy * ddxp) / norm;
            const double scale = std::hypot(a, b);
            if (!std::isfinite(scale) || scale < 0.5 || scale > 2.0) {
                continue;
            }
            const Model model{a, b, fields[i].x + fields[i].dx - (a * fields[i].x - b * fields[i].y),
                              fields[i].y + fields[i].dy - (b * fields[i].x + a * fields[i].y)};
            const Score s = score(model);
            if (!have_best || s.inliers > best_score.inliers ||
                (s.inliers == best_score.inliers && s.residual_sum < best_score.residual_sum)) {
                have_best = true;
                best = model;
                best_score = s;
            }
        }
    }
    result->candidates = static_cast<int32_t>(n);
    const auto fallback = [&]() {
        result->inliers = static_cast<int32_t>(best_score.inliers);
        result->inlier_ratio = static_cast<double>(best_score.inliers) / static_cast<double>(n);
        return 2;
    };
    if (!have_best || best_score.inliers <= 5) {
        return fallback();
    }
    double mean_x = 0, mean_y = 0, mean_xp = 0, mean_yp = 0;
    std::vector<const tavik_warp_field*> inliers;
    for (const auto& f : fields) {
        if (residual(best, f) <= kInlierSquared) {
            inliers.push_back(&f);
            mean_x += f.x;
            mean_y += f.y;
            mean_xp += f.x + f.dx;
            mean_yp += f.y + f.dy;
        }
    }
    if (inliers.size() <= 5) {
        return fallback();
    }
    const double count = static_cast<double>(inliers.size());
    mean_x /= count;
    mean_y /= count;
    mean_xp /= count;
    mean_yp /= count;
    double dot = 0, cross = 0, norm = 0;
    for (const auto* f : inliers) {
        const double X = f->x - mean_x;
        const double Y = f->y - mean_y;
        const double Xp = f->x + f->dx - mean_xp;
        const double Yp = f->y + f->dy - mean_yp;
        dot += X * Xp + Y * Yp;
        cross += X * Yp - Y * Xp;
        norm += X * X + Y * Y;
    }
    if (!(norm > 1e-9)) {
        return fallback();
    }
    const double a = dot / norm;
    const double b = cross / norm;
    const double scale = std::hypot(a, b);
    if (!std::isfinite(scale) || scale < 0.5 || scale > 2.0) {
        return fallback();
    }
    const double tpx = mean_xp - (a * mean_x - b * mean_y);
    const double tpy = mean_yp - (b * mean_x + a * mean_y);
    const double cx = width / 2.0;
    const double cy = height / 2.0;
    result->tx = tpx - cx + a * cx - b * cy;
    result->ty = tpy - cy + b * cx + a * cy;
    result->angle = std::atan2(b, a);
    result->scale = scale;
    result->inliers = static_cast<int32_t>(inliers.size());
    result->inlier_ratio = count / static_cast<double>(n);
    return 0;
}

int tavik_warp_fit_homography(const tavik_warp_field* fields, int64_t count, int32_t width, int32_t height,
                              tavik_warp_homography* result) {
    if (result == nullptr) {
        return 1;
    }
    *result = tavik_warp_homography{};
    identity(result->h);
    if (fields == nullptr || count < 0 || width <= 0 || height <= 0) {
        return 1;
    }
    if (count == 0) {
        return 2;
    }
    for (int64_t i = 0; i < count; ++i) {
        if (fields[i].x < 0 || fields[i].x >= width || fields[i].y < 0 || fields[i].y >= height ||
            !std::isfinite(fields[i].confidence)) {
            return 1;
        }
    }
    result->candidates = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
    if (count <= 7) {
        return 2;
    }
    Generator generator;
    double best_h[9];
    Score best;
    bool have_best = false;
    for (int iteration = 0; iteration < 512; ++iteration) {
        int64_t picked[4];
        if (!draw_four(generator, count, picked)) {
            continue;
        }
        double points[4][4];
        for (int k = 0; k < 4; ++k) {
            const tavik_warp_field& f = fields[picked[k]];
            points[k][0] = static_cast<double>(f.x) / width;
            points[k][1] = static_cast<double>(f.y) / height;
            points[k][2] = static_cast<double>(f.x + f.dx) / width;
            points[k][3] = static_cast<double>(f.y + f.dy) / height;
        }
        double h[9];
        if (!homography_from_four(points, h) || !valid_geometry(h)) {
            continue;
        }
        const Score s = score_model(h, fields, count, width, height);
        if (!have_best || s.inliers > best.inliers ||
            (s.inliers == best.inliers && s.residual_sum < best.residual_sum)) {
            have_best = true;
            best = s;
            std::copy(h, h + 9, best_h);
        }
    }
    result->inliers = static_cast<int32_t>(best.inliers);
    result->inlier_ratio = static_cast<double>(best.inliers) / static_cast<double>(count);
    if (!have_best || best.inliers <= 7) {
        return 2;
    }
    double normal[8][9] = {};
    int64_t used = 0;
    for (int64_t i = 0; i < count; ++i) {
        double squared = 0.0;
        if (!is_inlier(best_h, fields[i], width, height, &squared)) {
            continue;
        }
        const tavik_warp_field& f = fields[i];
        double rows[2][9];
        correspondence_rows(static_cast<double>(f.x) / width, static_cast<double>(f.y) / height,
                            static_cast<double>(f.x + f.dx) / width, static_cast<double>(f.y + f.dy) / height, rows);
        accumulate_normal_row(rows[0], field_weight(f.confidence), normal);
        accumulate_normal_row(rows[1], field_weight(f.confidence), normal);
        ++used;
    }
    double refit[9];
    if (used < 8 || !solve_linear_system(normal, refit)) {
        return 2;
    }
    refit[8] = 1.0;
    if (!valid_geometry(refit)) {
        return 2;
    }
    const Score rescored = score_model(refit, fields, count, width, height);
    if (rescored.inliers <= 7) {
        return 2;
    }
    std::copy(refit, refit + 9, result->h);
    result->inliers = static_cast<int32_t>(rescored.inliers);
    result->inlier_ratio = static_cast<double>(rescored.inliers) / static_cast<double>(count);
    return 0;
}

int tavik_warp_estimate_homography(const uint8_t* prev, int32_t prev_stride, const uint8_t* cur, int32_t cur_stride,
                                   int32_t width, int32_t height, const tavik_warp_params* params,
                                   tavik_warp_homography* result) {
    if (result == nullptr) {
        return 1;
    }
    *result = tavik_warp_homography{};
    identity(result->h);
    std::vector<tavik_warp_field> fields;
    if (!track_all(Frames{prev, prev_stride, cur, cur_stride, width, height}, params, fields)) {
        return 1;
    }
    return tavik_warp_fit_homography(fields.data(), static_cast<int64_t>(fields.size()), width, height, result);
}

int tavik_warp_estimate_mesh(const uint8_t* prev, int32_t prev_stride, const uint8_t* cur, int32_t cur_stride,
                             int32_t width, int32_t height, const tavik_warp_params* params, int32_t cols,
                             int32_t rows, tavik_warp_mesh* result, tavik_warp_mesh_node* nodes,
                             int64_t node_capacity) {
    if (result == nullptr || nodes == nullptr || cols < 2 || cols > 64 || rows < 2 || rows > 64 ||
        node_capacity < static_cast<int64_t>(cols) * rows) {
        return 1;
    }
    *result = tavik_warp_mesh{};
    identity(result->homography.h);
    result->width = width;
    result->height = height;
    result->cols = cols;
    result->rows = rows;
    const size_t node_count = static_cast<size_t>(cols) * rows;
    std::fill(nodes, nodes + node_count, tavik_warp_mesh_node{});
    std::vector<tavik_warp_field> fields;
    if (!track_all(Frames{prev, prev_stride, cur, cur_stride, width, height}, params, fields)) {
        return 1;
    }
    const int fitted = tavik_warp_fit_homography(fields.data(), static_cast<int64_t>(fields.size()), width, height,
                                                 &result->homography);
    if (fitted != 0) {
        return fitted;
    }
    int good = 0;
    double good_weight = 0.0;
    for (int32_t j = 0; j < rows; ++j) {
        for (int32_t i = 0; i < cols; ++i) {
            tavik_warp_mesh_node& node = nodes[static_cast<size_t>(j) * cols + i];
            mesh_node(*result, fields, params->search_radius, i, j, node);
            if (node.weight >= 0.2) {
                ++good;
                good_weight += node.weight;
            }
        }
    }
    const int total = cols * rows;
    if (good >= (total + 1) / 2 && valid_mesh_geometry(*result, nodes)) {
        result->confidence = static_cast<double>(good) / total *
                             std::min(result->homography.inlier_ratio, good_weight / good);
        return 0;
    }
    std::fill(nodes, nodes + node_count, tavik_warp_mesh_node{});
    return 2;
}

int tavik_warp_homography_from_points(const double* points, double* h_out) {
    if (points == nullptr || h_out == nullptr) {
        return 1;
    }
    double grouped[4][4];
    for (int i = 0; i < 16; ++i) {
        if (!std::isfinite(points[i])) {
            return 1;
        }
        grouped[i / 4][i % 4] = points[i];
    }
    double h[9];
    if (!homography_from_four(grouped, h) || !stable_projective_geometry(h)) {
        return 2;
    }
    std::copy(h, h + 9, h_out);
    return 0;
}

int tavik_warp_map_homography(const double* h, double* x_out, double* y_out, double u, double v) {
    if (h == nullptr || x_out == nullptr || y_out == nullptr || !std::isfinite(u) || !std::isfinite(v)) {
        return 1;
    }
    const double w = h[6] * u + h[7] * v + h[8];
    if (!std::isfinite(w) || std::fabs(w) < 1e-6) {
        return 1;
    }
    const double x = (h[0] * u + h[1] * v + h[2]) / w;
    const double y = (h[3] * u + h[4] * v + h[5]) / w;
    if (!std::isfinite(x) || !std::isfinite(y)) {
        return 1;
    }
    *x_out = x;
    *y_out = y;
    return 0;
}

int tavik_warp_map_mesh(const tavik_warp_mesh* mesh, const tavik_warp_mesh_node* nodes, double* x_out,
                        double* y_out, double u, double v) {
    if (mesh == nullptr || nodes == nullptr || x_out == nullptr || y_out == nullptr || mesh->width <= 0 ||
        mesh->height <= 0 || mesh->cols < 2 || mesh->rows < 2 || !std::isfinite(u) || !std::isfinite(v) || u < 0.0 ||
        u > 1.0 || v < 0.0 || v > 1.0) {
        return 1;
    }
    double x = 0.0;
    double y = 0.0;
    if (tavik_warp_map_homography(mesh->homography.h, &x, &y, u, v) != 0) {
        return 1;
    }
    const double gx = u * (mesh->cols - 1);
    const double gy = v * (mesh->rows - 1);
    const int cell_x = std::min(static_cast<int>(std::floor(gx)), mesh->cols - 2);
    const int cell_y = std::min(static_cast<int>(std::floor(gy)), mesh->rows - 2);
    const double fx = gx - cell_x;
    const double fy = gy - cell_y;
    const auto node = [&](int c, int r) -> const tavik_warp_mesh_node& {
        return nodes[static_cast<size_t>(r) * mesh->cols + c];
    };
    const double dx = (1 - fy) * ((1 - fx) * node(cell_x, cell_y).dx + fx * node(cell_x + 1, cell_y).dx) +
                      fy * ((1 - fx) * node(cell_x, cell_y + 1).dx + fx * node(cell_x + 1, cell_y + 1).dx);
    const double dy = (1 - fy) * ((1 - fx) * node(cell_x, cell_y).dy + fx * node(cell_x + 1, cell_y).dy) +
                      fy * ((1 - fx) * node(cell_x, cell_y + 1).dy + fx * node(cell_x + 1, cell_y + 1).dy);
    *x_out = x + dx / mesh->width;
    *y_out = y + dy / mesh->height;
    return 0;
}

} // extern "C"
