// Display-transform kernels. Encodes go through tables indexed by x * 2^20,
// built once per process, so no power function runs per pixel.
#include "display_transform_pixels.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

namespace {

constexpr int kDecodeEntries = 65536;
constexpr int kEncodeEntries = 1048577;
constexpr float kEncodeScale = 1048576.0f;
constexpr float kInvGamma = 0.41666666f;

// From linear Rec.709, row-major; targets 0, 1 and 3 apply none.
constexpr float kP3[9] = {0.82259285f, 0.17753395f, 0, 0.03319951f, 0.9667835f, 0, 0.01708535f, 0.07239572f,
                          0.9103015f};
constexpr float kAp1[9] = {0.6130974f,  0.33952314f, 0.047379453f, 0.07019372f, 0.9163539f,
                           0.013452399f, 0.020615593f, 0.10956977f, 0.86981463f};
constexpr float kAp0[9] = {0.43963298f, 0.3829887f, 0.17737833f, 0.08977644f, 0.8134394f,
                           0.09678413f, 0.01754117f, 0.11154655f, 0.87091225f};

const float* target_matrix(int target) {
    switch (target) {
    case 2:
        return kP3;
    case 4:
        return kAp1;
    case 5:
        return kAp0;
    default:
        return nullptr;
    }
}

template <typename T, typename Fill>
const T* build_once(std::unique_ptr<T[]>& slot, int entries, Fill fill) {
    slot.reset(new (std::nothrow) T[entries]);
    if (slot) {
        for (int i = 0; i < entries; ++i) {
            slot[i] = fill(i);
        }
    }
    return slot.get();
}

float bt1886_encode(int k) { return std::pow(static_cast<float>(k) / kEncodeScale, kInvGamma); }

float srgb_encode(int k) {
    const float x = static_cast<float>(k) / kEncodeScale;
    return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, kInvGamma) - 0.055f;
}

template <typename T>
T scaled(float s, float full) {
    return static_cast<T>(std::clamp(std::lround(full * s), 0L, static_cast<long>(full)));
}

const float* decode_lut() {
    static std::unique_ptr<float[]> slot;
    static const float* table = build_once(slot, kDecodeEntries, [](int i) {
        return std::pow(static_cast<float>(i / 65535.0), 2.4f);
    });
    return table;
}

// Index 0: BT.1886, 1: sRGB.
const uint8_t* encode_u8(int curve) {
    static std::unique_ptr<uint8_t[]> slots[2];
    static const uint8_t* bt1886 =
        build_once(slots[0], kEncodeEntries, [](int k) { return scaled<uint8_t>(bt1886_encode(k), 255.0f); });
    static const uint8_t* srgb =
        build_once(slots[1], kEncodeEntries, [](int k) { return scaled<uint8_t>(srgb_encode(k), 255.0f); });
    return curve == 0 ? bt1886 : srgb;
}

const uint16_t* encode_u16(int curve) {
    static std::unique_ptr<uint16_t[]> slots[2];
    static const uint16_t* bt1886 =
        build_once(slots[0], kEncodeEntries, [](int k) { return scaled<uint16_t>(bt1886_encode(k), 65535.0f); });
    static const uint16_t* srgb =
        build_once(slots[1], kEncodeEntries, [](int k) { return scaled<uint16_t>(srgb_encode(k), 65535.0f); });
    return curve == 0 ? bt1886 : srgb;
}

int encode_index(float x) {
    // Negative values and NaN become 0.
    const float clamped = x > 0.0f ? std::min(x, 1.0f) : 0.0f;
    return static_cast<int>(std::lround(clamped * kEncodeScale));
}

float clamp_unit(float x) { return x > 0.0f ? std::min(x, 1.0f) : 0.0f; }

// One kernel for both depths: T is the channel type, full its largest code.
template <typename T>
int display_kernel(T* pixels, int width, int rows, int stride, int target, int input_linear) {
    if (target < 0 || target > 5 || width < 0 || rows < 0 ||
        static_cast<long long>(stride) < static_cast<long long>(width) * 4 * static_cast<long long>(sizeof(T)) ||
        (pixels == nullptr && width > 0 && rows > 0)) {
        return 1;
    }
    constexpr bool deep = sizeof(T) == 2;
    constexpr float full = deep ? 65535.0f : 255.0f;
    const float* decode = decode_lut();
    const bool scene_linear = tavik_display_target_is_scene_linear(target) != 0;
    const T* encode = nullptr;
    if (!scene_linear) {
        if constexpr (deep) {
            encode = encode_u16(target == 0 ? 0 : 1);
        } else {
            encode = encode_u8(target == 0 ? 0 : 1);
        }
    }
    if (decode == nullptr || (!scene_linear && encode == nullptr)) {
        return 1;
    }
    const float* matrix = target_matrix(target);
    auto* bytes = reinterpret_cast<uint8_t*>(pixels);
    for (int y = 0; y < rows; ++y) {
        T* row = reinterpret_cast<T*>(bytes + static_cast<ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            T* p = row + static_cast<ptrdiff_t>(x) * 4;
            float c[3];
            for (int k = 0; k < 3; ++k) {
                if (input_linear != 0) {
                    c[k] = static_cast<float>(p[k]) / full;
                } else {
                    c[k] = decode[deep ? p[k] : p[k] * 257];
                }
            }
            if (matrix != nullptr) {
                float out[3];
                for (int r = 0; r < 3; ++r) {
                    out[r] = matrix[r * 3] * c[0] + matrix[r * 3 + 1] * c[1] + matrix[r * 3 + 2] * c[2];
                }
                std::copy(out, out + 3, c);
            }
            for (int k = 0; k < 3; ++k) {
                p[k] = scene_linear ? static_cast<T>(std::lround(clamp_unit(c[k]) * full)) : encode[encode_index(c[k])];
            }
        }
    }
    return 0;
}

} // namespace

namespace tavik::module {

const float* display_decode_table() { return decode_lut(); }
const uint8_t* bt1886_encode_u8_table() { return encode_u8(0); }

} // namespace tavik::module

extern "C" {

int tavik_display_target_is_scene_linear(int target) { return target >= 3 && target <= 5 ? 1 : 0; }

int tavik_display_transform_tables(int target, const float** decode, const uint16_t** encode16) {
    if (target < 0 || target > 5 || decode == nullptr || encode16 == nullptr) {
        return 1;
    }
    *decode = decode_lut();
    *encode16 = tavik_display_target_is_scene_linear(target) != 0 ? nullptr : encode_u16(target == 0 ? 0 : 1);
    if (*decode == nullptr || (tavik_display_target_is_scene_linear(target) == 0 && *encode16 == nullptr)) {
        return 1;
    }
    return 0;
}

int tavik_display_transform_rgba(uint8_t* pixels, int width, int rows, int stride, int target, int input_linear) {
    return display_kernel(pixels, width, rows, stride, target, input_linear);
}

int tavik_display_transform_rgba64(uint16_t* pixels, int width, int rows, int stride, int target,
                                   int input_linear) {
    return display_kernel(pixels, width, rows, stride, target, input_linear);
}

} // extern "C"
