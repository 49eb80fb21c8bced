#include "tavik-mlt/src/timeline/planar_bgra.hpp"

#include <immintrin.h>

#include <cstddef>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

namespace tavik::mlt::timeline::planar_bgra {

namespace {

// The scaler keeps its coefficients as 16-bit values of x × 2^13 / 2^16
// (x in 16.16 fixed point), rounded half up.
std::int32_t scaler_coefficient(std::int64_t fixed_16_16, int shift) {
    return static_cast<std::int16_t>(((fixed_16_16 << shift) + (1 << 15)) >> 16);
}

// Samples reach the sums as 15-bit values (the byte × 2^7) times 4.
constexpr std::int32_t kSampleScale = 1 << 9;
constexpr std::int32_t kChromaZero = 128 * kSampleScale;
constexpr std::int32_t kRounding = 1 << 21;
constexpr std::int32_t kMax30 = (1 << 30) - 1;
constexpr int kChannelShift = 22;

// Sums are taken modulo 2^32 as the scaler takes them.
inline std::int32_t wrapped(std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); }

inline std::uint32_t channel(std::int32_t sum) {
    const std::int32_t clipped = sum < 0 ? 0 : (sum > kMax30 ? kMax30 : sum);
    return static_cast<std::uint32_t>(clipped) >> kChannelShift;
}

// Pixels [from, width) of one row, a pixel at a time.
void row_tail(const Coefficients& k, const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
              std::uint8_t* out, int from, int width) {
    for (int x = from; x < width; ++x) {
        const std::int64_t luma = std::int64_t{y[x]} * k.luma_scale + k.luma_offset;
        const std::int64_t cu = u[x >> 1];
        const std::int64_t cv = v[x >> 1];
        const std::int32_t red = wrapped(luma + wrapped(cv * k.v_red_scale + k.v_red_offset));
        const std::int32_t green = wrapped(luma + wrapped(cv * k.v_green_scale + k.v_green_offset) +
                                           wrapped(cu * k.u_green_scale + k.u_green_offset));
        const std::int32_t blue = wrapped(luma + wrapped(cu * k.u_blue_scale + k.u_blue_offset));
        const std::uint32_t pixel = channel(blue) | (channel(green) << 8) | (channel(red) << 16) | 0xFF000000u;
        std::memcpy(out + std::size_t(x) * 4, &pixel, 4);
    }
}

#define TAVIK_AVX2 __attribute__((target("avx2")))

// One channel's eight sums clipped to 30 bits and cut to 8.
TAVIK_AVX2 inline __m256i cut_avx2(__m256i sum) {
    return _mm256_srli_epi32(_mm256_min_epi32(_mm256_max_epi32(sum, _mm256_setzero_si256()), _mm256_set1_epi32(kMax30)),
                             kChannelShift);
}

// sample × scale + offset in each lane.
TAVIK_AVX2 inline __m256i term_avx2(__m256i sample, std::int32_t scale, std::int32_t offset) {
    return _mm256_add_epi32(_mm256_mullo_epi32(sample, _mm256_set1_epi32(scale)), _mm256_set1_epi32(offset));
}

// Eight pixels a step; 32-bit lanes wrap as the scaler's sums do.
TAVIK_AVX2 void rows_avx2(const Coefficients& k, const std::uint8_t* planes, int width,
                                               int height, std::uint8_t* bgra) {
    const __m256i opaque = _mm256_set1_epi32(static_cast<std::int32_t>(0xFF000000u));
    const __m256i pairs = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);  // each chroma sample to two pixels
    const std::size_t luma_size = std::size_t(width) * std::size_t(height);
    const std::size_t chroma_row = std::size_t(width) / 2;
    const int whole = width - width % 8;
    for (int row = 0; row < height; ++row) {
        const std::uint8_t* y = planes + std::size_t(row) * std::size_t(width);
        const std::uint8_t* u = planes + luma_size + std::size_t(row >> 1) * chroma_row;
        const std::uint8_t* v = planes + luma_size + luma_size / 4 + std::size_t(row >> 1) * chroma_row;
        std::uint8_t* out = bgra + std::size_t(row) * std::size_t(width) * 4;
        for (int x = 0; x < whole; x += 8) {
            std::int64_t eight_luma = 0;
            std::int32_t four_u = 0;
            std::int32_t four_v = 0;
            std::memcpy(&eight_luma, y + x, 8);
            std::memcpy(&four_u, u + (x >> 1), 4);
            std::memcpy(&four_v, v + (x >> 1), 4);
            const __m256i luma =
                term_avx2(_mm256_cvtepu8_epi32(_mm_cvtsi64_si128(eight_luma)), k.luma_scale, k.luma_offset);
            const __m256i cu = _mm256_permutevar8x32_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi32_si128(four_u)), pairs);
            const __m256i cv = _mm256_permutevar8x32_epi32(_mm256_cvtepu8_epi32(_mm_cvtsi32_si128(four_v)), pairs);
            const __m256i red = _mm256_add_epi32(luma, term_avx2(cv, k.v_red_scale, k.v_red_offset));
            const __m256i green = _mm256_add_epi32(luma, _mm256_add_epi32(term_avx2(cv, k.v_green_scale, k.v_green_offset),
                                                                          term_avx2(cu, k.u_green_scale, k.u_green_offset)));
            const __m256i blue = _mm256_add_epi32(luma, term_avx2(cu, k.u_blue_scale, k.u_blue_offset));
            const __m256i pixels = _mm256_or_si256(_mm256_or_si256(cut_avx2(blue), _mm256_slli_epi32(cut_avx2(green), 8)),
                                                   _mm256_or_si256(_mm256_slli_epi32(cut_avx2(red), 16), opaque));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + std::size_t(x) * 4), pixels);
        }
        row_tail(k, y, u, v, out, whole, width);
    }
}

#undef TAVIK_AVX2

}  // namespace

Coefficients rec709(bool full_range) {
    // libswscale's inverse table: red from V, blue from U, and the two
    // green terms it subtracts.
    const int* table = sws_getCoefficients(SWS_CS_ITU709);
    std::int64_t red = table[0];
    std::int64_t blue = table[1];
    std::int64_t green_u = -std::int64_t{table[2]};
    std::int64_t green_v = -std::int64_t{table[3]};
    std::int64_t luma = 1 << 16;
    std::int64_t black = 0;
    if (full_range) {
        red = red * 224 / 255;
        blue = blue * 224 / 255;
        green_u = green_u * 224 / 255;
        green_v = green_v * 224 / 255;
    } else {
        luma = luma * 255 / 219;
        black = 16 << 16;
    }
    const std::int32_t luma_coefficient = scaler_coefficient(luma, 13);
    const std::int32_t black_level = scaler_coefficient(black, 9);
    const auto chroma = [](std::int64_t fixed, std::int32_t& scale, std::int32_t& offset) {
        const std::int32_t c = scaler_coefficient(fixed, 13);
        scale = wrapped(std::int64_t{kSampleScale} * c);
        offset = wrapped(-std::int64_t{kChromaZero} * c);
    };
    Coefficients k;
    k.luma_scale = kSampleScale * luma_coefficient;
    k.luma_offset = wrapped(kRounding - std::int64_t{black_level} * luma_coefficient);
    chroma(red, k.v_red_scale, k.v_red_offset);
    chroma(green_v, k.v_green_scale, k.v_green_offset);
    chroma(green_u, k.u_green_scale, k.u_green_offset);
    chroma(blue, k.u_blue_scale, k.u_blue_offset);
    return k;
}

bool available() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

void convert(const Coefficients& coefficients, const std::uint8_t* yuv420p, int width, int height,
             std::uint8_t* bgra) {
    rows_avx2(coefficients, yuv420p, width, height, bgra);
}

}  // namespace tavik::mlt::timeline::planar_bgra
