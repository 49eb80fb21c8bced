// HSL secondary kernels. The selection and the correction are single
// precision; a refined mask is kept as 16-bit values, so every step works
// on the same quantised mask.
#include "hsl_secondary_pixels.hpp"

#include "pixel_formats.hpp"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

constexpr float kThird = 1.0f / 3.0f;
constexpr float kSixth = 1.0f / 6.0f;
constexpr float kTwoThirds = 2.0f / 3.0f;

struct Hsl {
    float h;
    float s;
    float l;
};

Hsl hsl_of(float r, float g, float b) {
    const float max = std::max({r, g, b});
    const float min = std::min({r, g, b});
    const float delta = max - min;
    const float l = (max + min) / 2.0f;
    if (delta <= 1e-7f) {
        return {0.0f, 0.0f, l};
    }
    const float s = l > 0.5f ? delta / (2.0f - max - min) : delta / (max + min);
    float h;
    if (max == r) {
        h = std::fmod((g - b) / delta + (g < b ? 6.0f : 0.0f), 6.0f) / 6.0f;
    } else if (max == g) {
        h = (b - r) / (6.0f * delta) + kThird;
    } else {
        h = (r - g) / (6.0f * delta) + kTwoThirds;
    }
    return {h, s, l};
}

float axis_weight(float distance, float range, float feather) {
    const float half_range = range / 2.0f;
    const float half_feather = feather / 2.0f;
    if (distance <= half_range) {
        return 1.0f;
    }
    if (half_feather <= 0.0f || distance - half_range >= half_feather) {
        return 0.0f;
    }
    const float t = (distance - half_range) / half_feather;
    return 1.0f - t * t * (3.0f - 2.0f * t);
}

// The parameters as the GPU receives them.
struct Settings {
    float hue_center, hue_range, hue_feather;
    float saturation_center, saturation_range, saturation_feather;
    float lightness_center, lightness_range, lightness_feather;
    float denoise, hue_shift, saturation_adjustment, lightness_adjustment;
};

Settings settings_of(const tavik_hsl_secondary_parameters& p) {
    auto f = [](double v) { return static_cast<float>(v); };
    return {f(p.hue_center),        f(p.hue_range),        f(p.hue_feather),       f(p.saturation_center),
            f(p.saturation_range),  f(p.saturation_feather), f(p.lightness_center), f(p.lightness_range),
            f(p.lightness_feather), f(p.denoise),          f(p.hue_shift),         f(p.saturation_adjustment),
            f(p.lightness_adjustment)};
}

float mask_alpha(const Settings& s, const Hsl& c) {
    float hue_distance = std::fmod(std::abs(360.0f * c.h - s.hue_center), 360.0f);
    if (hue_distance > 180.0f) {
        hue_distance = 360.0f - hue_distance;
    }
    const float hue = axis_weight(hue_distance, s.hue_range, s.hue_feather);
    if (hue == 0.0f) {
        return 0.0f;
    }
    const float saturation =
        axis_weight(std::abs(100.0f * c.s - s.saturation_center), s.saturation_range, s.saturation_feather);
    if (saturation == 0.0f) {
        return 0.0f;
    }
    return hue * saturation *
           axis_weight(std::abs(100.0f * c.l - s.lightness_center), s.lightness_range, s.lightness_feather);
}

float wrap_unit(float t) { return t - std::floor(t); }

float hue_to_rgb(float p, float q, float t) {
    t = wrap_unit(t);
    if (t < kSixth) {
        return p + (q - p) * 6.0f * t;
    }
    if (t < 0.5f) {
        return q;
    }
    if (t < kTwoThirds) {
        return p + (q - p) * (kTwoThirds - t) * 6.0f;
    }
    return p;
}

void correct_rgb(const Settings& s, float alpha, float* c) {
    const Hsl in = hsl_of(c[0], c[1], c[2]);
    const float saturation =
        std::clamp(in.s * std::max(1.0f + 0.01f * s.saturation_adjustment, 0.0f), 0.0f, 1.0f);
    const float lightness = std::clamp(in.l + 0.01f * s.lightness_adjustment, 0.0f, 1.0f);
    float corrected[3];
    if (saturation > 1e-7f) {
        const float hue = wrap_unit(in.h + s.hue_shift / 360.0f);
        const float q = lightness < 0.5f ? lightness * (1.0f + saturation)
                                         : lightness + saturation - lightness * saturation;
        const float p = 2.0f * lightness - q;
        corrected[0] = hue_to_rgb(p, q, hue + kThird);
        corrected[1] = hue_to_rgb(p, q, hue);
        corrected[2] = hue_to_rgb(p, q, hue - kThird);
    } else {
        corrected[0] = corrected[1] = corrected[2] = lightness;
    }
    for (int k = 0; k < 3; ++k) c[k] += (corrected[k] - c[k]) * alpha;
}

template <typename T>
struct Depth;
template <>
struct Depth<uint8_t> {
    static constexpr float full = 255.0f;
    static constexpr float norm = 0.003921569f;
    static constexpr int max_width = tavik::module::kMaxWidthRgba;
};
template <>
struct Depth<uint16_t> {
    static constexpr float full = 65535.0f;
    static constexpr float norm = 0.000015259022f;
    static constexpr int max_width = tavik::module::kMaxWidthRgba64;
};

template <typename T>
T* row_of(T* pixels, int stride, int row) {
    return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<int64_t>(stride) * row);
}

uint16_t round_mask(float v) { return static_cast<uint16_t>(std::lround(std::clamp(v, 0.0f, 65535.0f))); }

bool grow(tavik_hsl_secondary_workspace* workspace, size_t needed) {
    if (workspace == nullptr) {
        return false;
    }
    if (workspace->capacity >= needed) {
        return true;
    }
    auto* first = new (std::nothrow) uint16_t[needed];
    auto* second = new (std::nothrow) uint16_t[needed];
    if (first == nullptr || second == nullptr) {
        delete[] first;
        delete[] second;
        return false;
    }
    delete[] workspace->planes[0];
    delete[] workspace->planes[1];
    workspace->planes[0] = first;
    workspace->planes[1] = second;
    workspace->capacity = needed;
    return true;
}

// The median of nine values by the 19-exchange network (Paeth's), the
// same the GPU kernel uses.
uint16_t median9(uint16_t* v) {
    const auto order = [v](int a, int b) {
        if (v[a] > v[b]) std::swap(v[a], v[b]);
    };
    order(1, 2); order(4, 5); order(7, 8); order(0, 1); order(3, 4); order(6, 7);
    order(1, 2); order(4, 5); order(7, 8); order(0, 3); order(5, 8); order(4, 7);
    order(3, 6); order(1, 4); order(2, 5); order(4, 7); order(4, 2); order(6, 4);
    order(4, 2);
    return v[4];
}

// One frame's refinement and correction, pass by pass over row ranges.
template <typename T>
struct Job {
    T* pixels;
    int width;
    int height;
    int stride;
    Settings settings;
    float strength;
    const float* weights;
    int radius;
    const uint16_t* source; // the plane a pass reads
    uint16_t* target;       // the plane a pass writes
    bool refined;
};

template <typename T>
void mask_rows(void* cookie, int first, int count) {
    const auto* job = static_cast<const Job<T>*>(cookie);
    for (int y = first; y < first + count; ++y) {
        const T* p = row_of(job->pixels, job->stride, y);
        for (int x = 0; x < job->width; ++x, p += 4) {
            const Hsl c = hsl_of(p[0] * Depth<T>::norm, p[1] * Depth<T>::norm, p[2] * Depth<T>::norm);
            job->target[static_cast<size_t>(y) * job->width + x] = round_mask(mask_alpha(job->settings, c) * 65535.0f);
        }
    }
}

// Median of the 3 x 3 neighbourhood with replicated edges, mixed by the
// denoise strength.
template <typename T>
void denoise_rows(void* cookie, int first, int count) {
    const auto* job = static_cast<const Job<T>*>(cookie);
    const int w = job->width;
    const int h = job->height;
    for (int y = first; y < first + count; ++y) {
        const uint16_t* rows[3] = {job->source + static_cast<size_t>(std::max(y - 1, 0)) * w,
                                   job->source + static_cast<size_t>(y) * w,
                                   job->source + static_cast<size_t>(std::min(y + 1, h - 1)) * w};
        for (int x = 0; x < w; ++x) {
            const int left = std::max(x - 1, 0);
            const int right = std::min(x + 1, w - 1);
            uint16_t values[9];
            for (int r = 0; r < 3; ++r) {
                values[r * 3] = rows[r][left];
                values[r * 3 + 1] = rows[r][x];
                values[r * 3 + 2] = rows[r][right];
            }
            const float m = rows[1][x];
            job->target[static_cast<size_t>(y) * w + x] =
                round_mask(m + (static_cast<float>(median9(values)) - m) * job->strength * 0.01f);
        }
    }
}

template <typename T, bool Vertical>
void blur_rows(void* cookie, int first, int count) {
    const auto* job = static_cast<const Job<T>*>(cookie);
    const int w = job->width;
    const int h = job->height;
    for (int y = first; y < first + count; ++y) {
        for (int x = 0; x < w; ++x) {
            float sum = 0.0f;
            for (int i = -job->radius; i <= job->radius; ++i) {
                const int xx = Vertical ? x : std::clamp(x + i, 0, w - 1);
                const int yy = Vertical ? std::clamp(y + i, 0, h - 1) : y;
                sum += job->weights[i + job->radius] * static_cast<float>(job->source[static_cast<size_t>(yy) * w + xx]);
            }
            job->target[static_cast<size_t>(y) * w + x] = round_mask(sum);
        }
    }
}

template <typename T>
void correct_rows(void* cookie, int first, int count) {
    const auto* job = static_cast<const Job<T>*>(cookie);
    for (int y = first; y < first + count; ++y) {
        T* p = row_of(job->pixels, job->stride, y);
        for (int x = 0; x < job->width; ++x, p += 4) {
            float c[3] = {p[0] * Depth<T>::norm, p[1] * Depth<T>::norm, p[2] * Depth<T>::norm};
            const float alpha =
                job->refined ? static_cast<float>(job->source[static_cast<size_t>(y) * job->width + x]) / 65535.0f
                             : mask_alpha(job->settings, hsl_of(c[0], c[1], c[2]));
            if (alpha > 0.0f) {
                correct_rgb(job->settings, alpha, c);
            }
            for (int k = 0; k < 3; ++k) {
                p[k] = static_cast<T>(std::lround(std::clamp(c[k], 0.0f, 1.0f) * Depth<T>::full));
            }
        }
    }
}

void run(tavik::module::HslSecondaryRunner runner, int count, void (*pass)(void*, int, int), void* job) {
    if (runner != nullptr) {
        runner(count, pass, job);
    } else {
        pass(job, 0, count);
    }
}

template <typename T>
int kernel(T* pixels, int width, int height, int stride, const tavik_hsl_secondary_parameters* parameters,
           tavik_hsl_secondary_workspace* workspace, tavik::module::HslSecondaryRunner runner) {
    if (pixels == nullptr || width < 1 || height < 1 || width > Depth<T>::max_width ||
        static_cast<int64_t>(stride) < static_cast<int64_t>(width) * 4 * static_cast<int64_t>(sizeof(T)) ||
        (sizeof(T) == 2 && stride % 2 != 0) || tavik_hsl_secondary_validate(parameters) != 0) {
        return 1;
    }
    if (tavik_hsl_secondary_is_identity(parameters)) {
        return 0;
    }
    const bool refine = parameters->denoise > 0.0 || parameters->blur > 0.0;
    if (refine && !grow(workspace, static_cast<size_t>(width) * static_cast<size_t>(height))) {
        return 1;
    }
    float weights[31];
    Job<T> job{pixels, width, height, stride, settings_of(*parameters), static_cast<float>(parameters->denoise),
               weights, tavik_hsl_secondary_blur_weights(parameters, weights), nullptr, nullptr, refine};
    if (refine) {
        uint16_t* mask = workspace->planes[0];
        uint16_t* other = workspace->planes[1];
        job.target = mask;
        run(runner, height, mask_rows<T>, &job);
        if (parameters->denoise > 0.0) {
            job.source = mask;
            job.target = other;
            run(runner, height, denoise_rows<T>, &job);
            std::swap(mask, other);
        }
        if (parameters->blur > 0.0) {
            job.source = mask;
            job.target = other;
            run(runner, height, blur_rows<T, false>, &job);
            job.source = other;
            job.target = mask;
            run(runner, height, blur_rows<T, true>, &job);
        }
        job.source = mask;
    }
    run(runner, height, correct_rows<T>, &job);
    return 0;
}

bool in_range(double v, double low, double high) { return std::isfinite(v) && v >= low && v <= high; }

} // namespace

extern "C" {

int tavik_hsl_secondary_validate(const tavik_hsl_secondary_parameters* p) {
    if (p == nullptr) {
        return 1;
    }
    const bool ok = in_range(p->hue_center, 0, 360) && in_range(p->hue_range, 0, 360) &&
                    in_range(p->hue_feather, 0, 360) && in_range(p->saturation_center, 0, 100) &&
                    in_range(p->saturation_range, 0, 100) && in_range(p->saturation_feather, 0, 100) &&
                    in_range(p->lightness_center, 0, 100) && in_range(p->lightness_range, 0, 100) &&
                    in_range(p->lightness_feather, 0, 100) && in_range(p->denoise, 0, 100) &&
                    in_range(p->blur, 0, 100) && in_range(p->hue_shift, -180, 180) &&
                    in_range(p->saturation_adjustment, -100, 100) && in_range(p->lightness_adjustment, -100, 100);
    return ok ? 0 : 1;
}

int tavik_hsl_secondary_is_identity(const tavik_hsl_secondary_parameters* p) {
    return tavik_hsl_secondary_validate(p) == 0 && p->hue_shift == 0.0 && p->saturation_adjustment == 0.0 &&
           p->lightness_adjustment == 0.0;
}

int tavik_hsl_secondary_blur_weights(const tavik_hsl_secondary_parameters* p, float* weights) {
    if (p == nullptr || weights == nullptr || !(p->blur > 0.0)) {
        if (weights != nullptr) {
            weights[0] = 1.0f;
        }
        return 0;
    }
    const int radius = std::min(static_cast<int>(std::ceil(0.15 * p->blur)), 15);
    const float sigma = 0.05f * static_cast<float>(p->blur);
    float sum = 0.0f;
    for (int i = -radius; i <= radius; ++i) {
        weights[i + radius] = std::exp(-static_cast<float>(i * i) / (2.0f * sigma * sigma));
        sum += weights[i + radius];
    }
    for (int i = 0; i < 2 * radius + 1; ++i) weights[i] /= sum;
    return radius;
}

tavik_hsl_secondary_workspace* tavik_hsl_secondary_workspace_new() {
    return new (std::nothrow) tavik_hsl_secondary_workspace{};
}

void tavik_hsl_secondary_workspace_free(tavik_hsl_secondary_workspace* workspace) {
    if (workspace != nullptr) {
        delete[] workspace->planes[0];
        delete[] workspace->planes[1];
        delete workspace;
    }
}

size_t tavik_hsl_secondary_workspace_retained_bytes(const tavik_hsl_secondary_workspace* workspace) {
    return workspace == nullptr ? 0 : 4 * workspace->capacity;
}

int tavik_hsl_secondary_rgba(uint8_t* pixels, int width, int height, int stride,
                             const tavik_hsl_secondary_parameters* parameters,
                             tavik_hsl_secondary_workspace* workspace) {
    return kernel(pixels, width, height, stride, parameters, workspace, nullptr);
}

int tavik_hsl_secondary_rgba64(uint16_t* pixels, int width, int height, int stride,
                               const tavik_hsl_secondary_parameters* parameters,
                               tavik_hsl_secondary_workspace* workspace) {
    return kernel(pixels, width, height, stride, parameters, workspace, nullptr);
}

} // extern "C"

namespace tavik::module {

int hsl_secondary_rgba_sliced(uint8_t* pixels, int width, int height, int stride,
                              const tavik_hsl_secondary_parameters* parameters,
                              tavik_hsl_secondary_workspace* workspace, HslSecondaryRunner runner) {
    return kernel(pixels, width, height, stride, parameters, workspace, runner);
}

int hsl_secondary_rgba64_sliced(uint16_t* pixels, int width, int height, int stride,
                                const tavik_hsl_secondary_parameters* parameters,
                                tavik_hsl_secondary_workspace* workspace, HslSecondaryRunner runner) {
    return kernel(pixels, width, height, stride, parameters, workspace, runner);
}

} // namespace tavik::module
