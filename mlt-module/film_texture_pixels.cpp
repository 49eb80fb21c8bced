// Film-texture kernels. The grain is a hash of the frame and the pixel
// index, so a frame renders the same every time; the glow's box blurs use
// running sums, so their cost does not grow with the radius.
#include "film_texture_pixels.hpp"

#include "hash_mix.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

namespace {

bool size_ok(const uint16_t* pixels, int width, int height) {
    return pixels != nullptr && width >= 1 && height >= 1 &&
           static_cast<uint64_t>(width) * static_cast<uint64_t>(height) <= UINT64_MAX / 16;
}

uint16_t clamp_code(double v) {
    const double t = std::trunc(v);
    return static_cast<uint16_t>(std::clamp(t, 0.0, 65535.0));
}

void run(tavik_film_runner runner, int count, void (*pass)(void*, int, int), void* job) {
    if (runner != nullptr) {
        runner(count, pass, job);
    } else {
        pass(job, 0, count);
    }
}

struct GrainJob {
    uint16_t* pixels;
    int width;
    uint32_t seed_hash;
    double amount;
};

void grain_rows(void* cookie, int first, int count) {
    const auto* job = static_cast<const GrainJob*>(cookie);
    for (int y = first; y < first + count; ++y) {
        uint16_t* p = job->pixels + static_cast<size_t>(y) * job->width * 4;
        for (int x = 0; x < job->width; ++x, p += 4) {
            const uint32_t index = static_cast<uint32_t>(y) * static_cast<uint32_t>(job->width) + static_cast<uint32_t>(x);
            const uint32_t h = tavik::module::hash_mix32(job->seed_hash ^ index);
            const int64_t noise = static_cast<int64_t>(h & 65535u) + static_cast<int64_t>(h >> 16) - 65535;
            const double offset = static_cast<double>(noise) * job->amount;
            for (int k = 0; k < 3; ++k) p[k] = clamp_code(p[k] + offset + 0.5);
        }
    }
}

// The glow's working state: the light buffers (RGB floats) at the reduced
// size and the geometry.
struct GlowJob {
    uint16_t* pixels;
    int width;
    int height;
    int scale;
    int light_width;
    int light_height;
    int radius;
    float amount;
    float threshold;
    float* source;
    float* target;
};

void extract_rows(void* cookie, int first, int count) {
    const auto* job = static_cast<const GlowJob*>(cookie);
    const float knee = job->threshold * 65535.0f;
    for (int ly = first; ly < first + count; ++ly) {
        for (int lx = 0; lx < job->light_width; ++lx) {
            float sum[3] = {0.0f, 0.0f, 0.0f};
            int samples = 0;
            const int y_end = std::min((ly + 1) * job->scale, job->height);
            const int x_end = std::min((lx + 1) * job->scale, job->width);
            for (int y = ly * job->scale; y < y_end; ++y) {
                const uint16_t* row = job->pixels + static_cast<size_t>(y) * job->width * 4;
                for (int x = lx * job->scale; x < x_end; ++x) {
                    const uint16_t* p = row + static_cast<size_t>(x) * 4;
                    const float peak = std::max({p[0], p[1], p[2]});
                    const float mask = std::clamp((peak - knee) / 6553.5f, 0.0f, 1.0f);
                    const float weight = mask * static_cast<float>(p[3]) / 65535.0f;
                    for (int k = 0; k < 3; ++k) sum[k] += static_cast<float>(p[k]) * weight;
                    ++samples;
                }
            }
            float* out = job->source + (static_cast<size_t>(ly) * job->light_width + lx) * 3;
            for (int k = 0; k < 3; ++k) out[k] = sum[k] / static_cast<float>(samples);
        }
    }
}

// One box pass: source to target along rows (horizontal) or columns.
template <bool Vertical>
void box_lines(void* cookie, int first, int count) {
    const auto* job = static_cast<const GlowJob*>(cookie);
    const int length = Vertical ? job->light_height : job->light_width;
    const int r = job->radius;
    const float norm = 1.0f / static_cast<float>(2 * r + 1);
    for (int line = first; line < first + count; ++line) {
        const auto at = [&](int i) {
            const int c = std::clamp(i, 0, length - 1);
            const size_t index = Vertical ? static_cast<size_t>(c) * job->light_width + line
                                          : static_cast<size_t>(line) * job->light_width + c;
            return index * 3;
        };
        float sum[3] = {0.0f, 0.0f, 0.0f};
        for (int i = -r; i <= r; ++i) {
            for (int k = 0; k < 3; ++k) sum[k] += job->source[at(i) + k];
        }
        for (int i = 0; i < length; ++i) {
            const size_t out = at(i);
            for (int k = 0; k < 3; ++k) job->target[out + k] = sum[k] * norm;
            const size_t leaving = at(i - r);
            const size_t entering = at(i + r + 1);
            for (int k = 0; k < 3; ++k) sum[k] += job->source[entering + k] - job->source[leaving + k];
        }
    }
}

void composite_rows(void* cookie, int first, int count) {
    const auto* job = static_cast<const GlowJob*>(cookie);
    const float inverse_scale = 1.0f / static_cast<float>(job->scale);
    for (int y = first; y < first + count; ++y) {
        const float gy = std::max((static_cast<float>(y) + 0.5f) * inverse_scale - 0.5f, 0.0f);
        const int y0 = std::min(static_cast<int>(gy), job->light_height - 1);
        const int y1 = std::min(y0 + 1, job->light_height - 1);
        const float fy = gy - static_cast<float>(static_cast<int>(gy));
        uint16_t* p = job->pixels + static_cast<size_t>(y) * job->width * 4;
        for (int x = 0; x < job->width; ++x, p += 4) {
            const float gx = std::max((static_cast<float>(x) + 0.5f) * inverse_scale - 0.5f, 0.0f);
            const int x0 = std::min(static_cast<int>(gx), job->light_width - 1);
            const int x1 = std::min(x0 + 1, job->light_width - 1);
            const float fx = gx - static_cast<float>(static_cast<int>(gx));
            const auto light = [&](int lx, int ly, int k) {
                return job->source[(static_cast<size_t>(ly) * job->light_width + lx) * 3 + k];
            };
            for (int k = 0; k < 3; ++k) {
                const float top = light(x0, y0, k) + fx * (light(x1, y0, k) - light(x0, y0, k));
                const float bottom = light(x0, y1, k) + fx * (light(x1, y1, k) - light(x0, y1, k));
                const float l = top + fy * (bottom - top);
                const float v = static_cast<float>(p[k]);
                const float out = v + l * job->amount * (1.0f - v / 65535.0f);
                p[k] = static_cast<uint16_t>(std::clamp(std::floor(out + 0.5f), 0.0f, 65535.0f));
            }
        }
    }
}

} // namespace

extern "C" {

int tavik_grain_rgba64_sliced(uint16_t* pixels, int width, int height, uint32_t seed, tavik_film_runner runner,
                              double amount) {
    if (!size_ok(pixels, width, height) || !std::isfinite(amount) || amount < 0.0 || amount > 1.0) {
        return 1;
    }
    if (amount == 0.0) {
        return 0;
    }
    GrainJob job{pixels, width, tavik::module::hash_mix32(seed), amount};
    run(runner, height, grain_rows, &job);
    return 0;
}

int tavik_grain_rgba64(uint16_t* pixels, int width, int height, uint32_t seed, double amount) {
    return tavik_grain_rgba64_sliced(pixels, width, height, seed, nullptr, amount);
}

int tavik_glow_rgba64_sliced(uint16_t* pixels, int width, int height, int radius, tavik_film_runner runner,
                             double amount, double threshold) {
    if (!size_ok(pixels, width, height) || !std::isfinite(amount) || amount < 0.0 || amount > 2.0 || radius < 0 ||
        radius > 200 || !std::isfinite(threshold) || threshold < 0.0 || threshold > 1.0) {
        return 1;
    }
    if (amount == 0.0) {
        return 0;
    }
    const int shift = radius >= 8 ? 2 : (radius >= 4 ? 1 : 0);
    GlowJob job{};
    job.pixels = pixels;
    job.width = width;
    job.height = height;
    job.scale = 1 << shift;
    job.light_width = ((width - 1) >> shift) + 1;
    job.light_height = ((height - 1) >> shift) + 1;
    job.radius = static_cast<int>(std::lround(static_cast<double>(radius) / job.scale));
    job.amount = static_cast<float>(amount);
    job.threshold = static_cast<float>(threshold);
    const size_t values = static_cast<size_t>(job.light_width) * static_cast<size_t>(job.light_height) * 3;
    std::vector<float> first;
    std::vector<float> second;
    try {
        first.resize(values);
        second.resize(values);
    } catch (const std::bad_alloc&) {
        return 1;
    }
    job.source = first.data();
    job.target = second.data();
    run(runner, job.light_height, extract_rows, &job);
    for (int pass = 0; pass < 2; ++pass) {
        run(runner, job.light_height, box_lines<false>, &job);
        std::swap(job.source, job.target);
        run(runner, job.light_width, box_lines<true>, &job);
        std::swap(job.source, job.target);
    }
    run(runner, height, composite_rows, &job);
    return 0;
}

int tavik_glow_rgba64(uint16_t* pixels, int width, int height, int radius, double amount, double threshold) {
    return tavik_glow_rgba64_sliced(pixels, width, height, radius, nullptr, amount, threshold);
}

} // extern "C"
