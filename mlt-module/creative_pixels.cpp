// Creative-look kernels, in three row passes: prepare (fade, and the luma
// of the faded picture when sharpening), blur (horizontal binomial sums of
// the luma) and finish (the vertical sums, the sharpen, then colour).
#include "creative_pixels.hpp"

#include "display_transform_pixels.hpp"
#include "pixel_formats.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

namespace {

constexpr float kInvGamma = 0.41666666f;

template <typename T>
struct Depth;

template <>
struct Depth<uint8_t> {
    static constexpr float full = 255.0f;
    static constexpr float norm = 0.003921569f;
    static constexpr float luma_r = 54.212997f;
    static constexpr float luma_g = 182.376f;
    static constexpr float luma_b = 18.411f;
    static constexpr int max_width = tavik::module::kMaxWidthRgba;
};

template <>
struct Depth<uint16_t> {
    static constexpr float full = 65535.0f;
    static constexpr float norm = 1.5259022e-05f;
    static constexpr float luma_r = 13932.74f;
    static constexpr float luma_g = 46870.633f;
    static constexpr float luma_b = 4731.627f;
    static constexpr int max_width = tavik::module::kMaxWidthRgba64;
};

bool in_range(double v, double low, double high) { return std::isfinite(v) && v >= low && v <= high; }

float smoothstep(float a, float b, float x) {
    const float t = std::clamp((x - a) / (b - a), 0.0f, 1.0f);
    return 3.0f * t * t - 2.0f * t * t * t;
}

const uint8_t* encode_u8() { return tavik::module::bt1886_encode_u8_table(); }

bool sharpening(const tavik_creative_parameters* block) { return static_cast<float>(block->sharpen) != 0.0f; }

template <typename T>
T store(float c) {
    return static_cast<T>(std::lround(c * Depth<T>::full));
}

// Vibrance, saturation and the tint on one pixel's channels (0..1), then
// its codes.
template <typename T>
void finish(const tavik_creative_transform& m, float* c, T* out) {
    const float max = std::max({c[0], c[1], c[2]});
    const float min = std::min({c[0], c[1], c[2]});
    const float chroma = max - min;
    const float y = std::fma(0.0722f, c[2], std::fma(0.7152f, c[1], 0.2126f * c[0]));
    float hue = 0.0f;
    if (chroma > 0.000001f) {
        if (max == c[0]) {
            hue = std::fmod((c[1] - c[2]) / chroma, 6.0f) * 60.0f;
        } else if (max == c[1]) {
            hue = (c[2] - c[0]) * 60.0f / chroma + 120.0f;
        } else {
            hue = (c[0] - c[1]) * 60.0f / chroma + 240.0f;
        }
        if (hue < 0.0f) {
            hue += 360.0f;
        }
    }
    float distance = std::abs(hue - 35.0f);
    distance = std::min(distance, 360.0f - distance);
    const float skin = 1.0f - smoothstep(20.0f, 65.0f, distance);
    const float protection = m.vibrance > 0.0f ? 1.0f - 0.65f * skin : 1.0f;
    const float weight = m.vibrance >= 0.0f ? 1.0f - chroma : 1.0f - chroma * 0.5f;
    const float factor = m.saturation * (1.0f + m.vibrance * weight * protection);
    for (int k = 0; k < 3; ++k) {
        c[k] = std::clamp(y + (c[k] - y) * factor, 0.0f, 1.0f);
    }
    if (m.has_tint == 0) {
        for (int k = 0; k < 3; ++k) out[k] = store<T>(c[k]);
        return;
    }
    if (m.linear_working == 0) {
        const float* decode = tavik_creative_decode_table();
        for (int k = 0; k < 3; ++k) c[k] = decode[std::lround(c[k] * 65535.0f)];
    }
    const float l = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    const float shadow = 1.0f - smoothstep(0.0f, 0.45f, l);
    const float highlight = smoothstep(0.55f, 1.0f, l);
    const float shadow_tint[3] = {m.shadow_r, m.shadow_g, m.shadow_b};
    const float highlight_tint[3] = {m.highlight_r, m.highlight_g, m.highlight_b};
    for (int k = 0; k < 3; ++k) {
        c[k] = std::clamp((c[k] + shadow_tint[k] * shadow) * (1.0f + highlight_tint[k] * highlight), 0.0f, 1.0f);
        if (m.linear_working != 0) {
            out[k] = store<T>(c[k]);
        } else if constexpr (sizeof(T) == 1) {
            out[k] = encode_u8()[std::lround(c[k] * 1048576.0f)];
        } else {
            out[k] = store<T>(std::pow(c[k], kInvGamma));
        }
    }
}

template <typename T>
T* row_of(T* pixels, int stride, int row) {
    return reinterpret_cast<T*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<int64_t>(stride) * row);
}

bool workspace_holds(const tavik_creative_workspace* w, int width, int height) {
    return w != nullptr && w->luma != nullptr && w->row_sums != nullptr &&
           w->capacity >= static_cast<size_t>(width) * static_cast<size_t>(height);
}

bool rows_ok(int width, int height, int first, int count, int max_width) {
    return width >= 1 && width <= max_width && height >= 1 && first >= 0 && first <= height && count >= 0 &&
           first + count <= height;
}

template <typename T>
bool pass_args_ok(const T* pixels, int width, int height, int stride, int first, int count,
                  const tavik_creative_workspace* workspace, const tavik_creative_parameters* block) {
    if (pixels == nullptr || !rows_ok(width, height, first, count, Depth<T>::max_width) ||
        static_cast<int64_t>(stride) < static_cast<int64_t>(width) * 4 * static_cast<int64_t>(sizeof(T)) ||
        (sizeof(T) == 2 && stride % 2 != 0) || tavik_creative_validate(block) != 0) {
        return false;
    }
    return !sharpening(block) || workspace_holds(workspace, width, height);
}

template <typename T>
int prepare_rows(T* pixels, int width, int height, int stride, int first, int count,
                 tavik_creative_workspace* workspace, const tavik_creative_parameters* block) {
    if (!pass_args_ok(pixels, width, height, stride, first, count, workspace, block)) {
        return 1;
    }
    const tavik_creative_transform m = tavik_creative_make_transform(block);
    const float scale = m.faded_scale * Depth<T>::norm;
    const bool sharpen = sharpening(block);
    for (int y = first; y < first + count; ++y) {
        T* p = row_of(pixels, stride, y);
        for (int x = 0; x < width; ++x, p += 4) {
            float c[3];
            for (int k = 0; k < 3; ++k) c[k] = std::fma(static_cast<float>(p[k]), scale, m.faded_offset);
            if (!sharpen) {
                finish(m, c, p);
                continue;
            }
            for (int k = 0; k < 3; ++k) p[k] = store<T>(c[k]);
            const float luma =
                std::fma(Depth<T>::luma_b, c[2], std::fma(Depth<T>::luma_g, c[1], Depth<T>::luma_r * c[0]));
            workspace->luma[static_cast<size_t>(y) * width + x] = static_cast<uint16_t>(std::lround(luma));
        }
    }
    return 0;
}

template <typename T>
int finish_rows(T* pixels, int width, int height, int stride, int first, int count,
                tavik_creative_workspace* workspace, const tavik_creative_parameters* block) {
    if (!pass_args_ok(pixels, width, height, stride, first, count, workspace, block)) {
        return 1;
    }
    if (!sharpening(block)) {
        return 0;
    }
    const tavik_creative_transform m = tavik_creative_make_transform(block);
    const float amount = m.sharpen * Depth<T>::norm;
    const auto sums = [&](int row, int x) {
        return workspace->row_sums[static_cast<size_t>(std::clamp(row, 0, height - 1)) * width + x];
    };
    for (int y = first; y < first + count; ++y) {
        T* p = row_of(pixels, stride, y);
        for (int x = 0; x < width; ++x, p += 4) {
            const uint32_t blurred = (sums(y - 2, x) + 4 * sums(y - 1, x) + 6 * sums(y, x) + 4 * sums(y + 1, x) +
                                      sums(y + 2, x) + 128) >> 8;
            const float luma = workspace->luma[static_cast<size_t>(y) * width + x];
            const float k = amount * (luma - static_cast<float>(blurred));
            float c[3];
            for (int ch = 0; ch < 3; ++ch) {
                c[ch] = std::clamp(static_cast<float>(p[ch]) * Depth<T>::norm + k, 0.0f, 1.0f);
            }
            finish(m, c, p);
        }
    }
    return 0;
}

template <typename T>
int whole_image(T* pixels, int width, int height, int stride, tavik_creative_workspace* workspace,
                const tavik_creative_parameters* block) {
    if (tavik_creative_prepare(workspace, width, height, block) != 0) {
        return 1;
    }
    if (tavik_creative_is_identity(block)) {
        return 0;
    }
    if (prepare_rows(pixels, width, height, stride, 0, height, workspace, block) != 0) {
        return 1;
    }
    if (!sharpening(block)) {
        return 0;
    }
    if (tavik_creative_blur_rows(workspace, width, height, 0, height) != 0) {
        return 1;
    }
    return finish_rows(pixels, width, height, stride, 0, height, workspace, block);
}

} // namespace

extern "C" {

int tavik_creative_validate(const tavik_creative_parameters* b) {
    if (b == nullptr) {
        return 1;
    }
    const bool ok = in_range(b->faded_film, 0.0, 1.0) && in_range(b->sharpen, 0.0, 5.0) &&
                    in_range(b->vibrance, -1.0, 1.0) && in_range(b->saturation, 0.0, 2.0) &&
                    in_range(b->shadow_hue, 0.0, 360.0) && in_range(b->shadow_saturation, 0.0, 1.0) &&
                    in_range(b->highlight_hue, 0.0, 360.0) && in_range(b->highlight_saturation, 0.0, 1.0) &&
                    (b->linear_working == 0 || b->linear_working == 1);
    return ok ? 0 : 1;
}

int tavik_creative_is_identity(const tavik_creative_parameters* b) {
    return tavik_creative_validate(b) == 0 && b->faded_film == 0.0 && b->sharpen == 0.0 && b->vibrance == 0.0 &&
           b->saturation == 1.0 && b->shadow_saturation == 0.0 && b->highlight_saturation == 0.0;
}

tavik_creative_transform tavik_creative_make_transform(const tavik_creative_parameters* b) {
    tavik_creative_transform m{};
    const auto faded = static_cast<float>(b->faded_film);
    m.faded_scale = std::fma(-0.3f, faded, 1.0f);
    m.faded_offset = 0.15f * faded;
    m.sharpen = static_cast<float>(b->sharpen);
    m.vibrance = static_cast<float>(b->vibrance);
    m.saturation = static_cast<float>(b->saturation);
    const auto tint = [](double hue, double amount, float* out) {
        const float angle = static_cast<float>(hue) * 0.017453292f;
        const float angles[3] = {angle, angle - 2.0943952f, angle - 4.1887903f};
        for (int k = 0; k < 3; ++k) {
            out[k] = std::clamp(std::cos(angles[k]) * static_cast<float>(amount), -1.0f, 1.0f);
        }
    };
    float shadow[3];
    float highlight[3];
    tint(b->shadow_hue, b->shadow_saturation, shadow);
    tint(b->highlight_hue, b->highlight_saturation, highlight);
    m.shadow_r = shadow[0];
    m.shadow_g = shadow[1];
    m.shadow_b = shadow[2];
    m.highlight_r = highlight[0];
    m.highlight_g = highlight[1];
    m.highlight_b = highlight[2];
    m.has_tint = (b->shadow_saturation != 0.0 || b->highlight_saturation != 0.0) ? 1 : 0;
    m.linear_working = b->linear_working;
    return m;
}

tavik_creative_workspace* tavik_creative_workspace_new() { return new (std::nothrow) tavik_creative_workspace{}; }

void tavik_creative_workspace_free(tavik_creative_workspace* workspace) {
    if (workspace != nullptr) {
        delete[] workspace->luma;
        delete[] workspace->row_sums;
        delete workspace;
    }
}

size_t tavik_creative_workspace_retained_bytes(const tavik_creative_workspace* workspace) {
    return workspace == nullptr ? 0 : workspace->capacity * 6;
}

const float* tavik_creative_decode_table() {
    static const std::unique_ptr<float[]> table = [] {
        std::unique_ptr<float[]> t(new (std::nothrow) float[65536]);
        if (t) {
            for (int i = 0; i < 65536; ++i) t[i] = std::pow(static_cast<float>(i) * 1.5259022e-05f, 2.4f);
        }
        return t;
    }();
    return table.get();
}

int tavik_creative_prepare(tavik_creative_workspace* workspace, int width, int height,
                           const tavik_creative_parameters* block) {
    if (tavik_creative_validate(block) != 0) {
        return 1;
    }
    const bool tint = block->shadow_saturation != 0.0 || block->highlight_saturation != 0.0;
    if (tint && block->linear_working == 0 && (tavik_creative_decode_table() == nullptr || encode_u8() == nullptr)) {
        return 1;
    }
    if (!sharpening(block)) {
        return 0;
    }
    if (workspace == nullptr || width < 1 || height < 1) {
        return 1;
    }
    const size_t needed = static_cast<size_t>(width) * static_cast<size_t>(height);
    if (workspace->capacity >= needed) {
        return 0;
    }
    auto* luma = new (std::nothrow) uint16_t[needed];
    auto* sums = new (std::nothrow) uint32_t[needed];
    if (luma == nullptr || sums == nullptr) {
        delete[] luma;
        delete[] sums;
        return 1;
    }
    delete[] workspace->luma;
    delete[] workspace->row_sums;
    workspace->luma = luma;
    workspace->row_sums = sums;
    workspace->capacity = needed;
    return 0;
}

int tavik_creative_rgba_prepare_rows(uint8_t* pixels, int width, int height, int stride, int first, int count,
                                     tavik_creative_workspace* workspace, const tavik_creative_parameters* block) {
    return prepare_rows(pixels, width, height, stride, first, count, workspace, block);
}

int tavik_creative_rgba64_prepare_rows(uint16_t* pixels, int width, int height, int stride, int first, int count,
                                       tavik_creative_workspace* workspace,
                                       const tavik_creative_parameters* block) {
    return prepare_rows(pixels, width, height, stride, first, count, workspace, block);
}

int tavik_creative_blur_rows(tavik_creative_workspace* workspace, int width, int height, int first, int count) {
    if (!rows_ok(width, height, first, count, tavik::module::kMaxWidthRgba) ||
        !workspace_holds(workspace, width, height)) {
        return 1;
    }
    for (int y = first; y < first + count; ++y) {
        const uint16_t* s = workspace->luma + static_cast<size_t>(y) * width;
        uint32_t* out = workspace->row_sums + static_cast<size_t>(y) * width;
        const auto at = [&](int x) { return static_cast<uint32_t>(s[std::clamp(x, 0, width - 1)]); };
        for (int x = 0; x < width; ++x) {
            out[x] = at(x - 2) + 4 * at(x - 1) + 6 * at(x) + 4 * at(x + 1) + at(x + 2);
        }
    }
    return 0;
}

int tavik_creative_rgba_finish_rows(uint8_t* pixels, int width, int height, int stride, int first, int count,
                                    tavik_creative_workspace* workspace, const tavik_creative_parameters* block) {
    return finish_rows(pixels, width, height, stride, first, count, workspace, block);
}

int tavik_creative_rgba64_finish_rows(uint16_t* pixels, int width, int height, int stride, int first, int count,
                                      tavik_creative_workspace* workspace, const tavik_creative_parameters* block) {
    return finish_rows(pixels, width, height, stride, first, count, workspace, block);
}

int tavik_creative_rgba(uint8_t* pixels, int width, int height, int stride, tavik_creative_workspace* workspace,
                        const tavik_creative_parameters* block) {
    return whole_image(pixels, width, height, stride, workspace, block);
}

int tavik_creative_rgba64(uint16_t* pixels, int width, int height, int stride,
                          tavik_creative_workspace* workspace, const tavik_creative_parameters* block) {
    return whole_image(pixels, width, height, stride, workspace, block);
}

} // extern "C"
