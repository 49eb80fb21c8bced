#include "track_matte_pixels.hpp"

#include <cstddef>

namespace {

template <typename Code>
int matte_rows(Code* image, int width, int height, int stride, const Code* matte, int matte_width, int matte_height,
               int matte_stride, uint64_t rows, const tavik_track_matte_parameters* block) {
    constexpr uint32_t top = sizeof(Code) == 1 ? 255u : 65535u;
    constexpr int bytes = sizeof(Code) * 4;
    const auto first = static_cast<int32_t>(static_cast<uint32_t>(rows));
    const auto count = static_cast<int32_t>(static_cast<uint32_t>(rows >> 32));
    if (image == nullptr || width <= 0 || height <= 0 || static_cast<int64_t>(stride) < int64_t{width} * bytes ||
        matte_width < 0 || matte_height < 0 || (matte_width > 0 && matte == nullptr) ||
        (matte_width > 0 && static_cast<int64_t>(matte_stride) < int64_t{matte_width} * bytes) || first < 0 ||
        count < 0 || first > height - count || tavik_track_matte_validate(block) != 0) {
        return 1;
    }
    for (int i = first; i < first + count; ++i) {
        Code* p = reinterpret_cast<Code*>(reinterpret_cast<uint8_t*>(image) + static_cast<int64_t>(stride) * i);
        const Code* m = matte_width > 0 && i < matte_height
                            ? reinterpret_cast<const Code*>(reinterpret_cast<const uint8_t*>(matte) +
                                                            static_cast<int64_t>(matte_stride) * i)
                            : nullptr;
        for (int j = 0; j < width; ++j, p += 4) {
            uint32_t v = 0;
            if (m != nullptr && j < matte_width) {
                const Code* q = m + static_cast<size_t>(j) * 4;
                if (block->mode == 0) {
                    v = q[3];
                } else {
                    const uint32_t luma = (13933u * q[0] + 46871u * q[1] + 4732u * q[2] + 32768u) >> 16;
                    v = static_cast<uint32_t>((uint64_t{luma} * q[3] + top / 2) / top);
                }
            }
            if (block->reverse == 1) {
                v = top - v;
            }
            p[3] = static_cast<Code>((uint64_t{v} * p[3] + top / 2) / top);
        }
    }
    return 0;
}

} // namespace

extern "C" {

int tavik_track_matte_validate(const tavik_track_matte_parameters* block) {
    return (block == nullptr || block->mode >= 2 || block->reverse > 1) ? 1 : 0;
}

int tavik_track_matte_rgba8_rows(uint8_t* image, int width, int height, int stride, const uint8_t* matte,
                                 int matte_width, int matte_height, int matte_stride, uint64_t rows,
                                 const tavik_track_matte_parameters* block) {
    return matte_rows(image, width, height, stride, matte, matte_width, matte_height, matte_stride, rows, block);
}

int tavik_track_matte_rgba64_rows(uint16_t* image, int width, int height, int stride, const uint16_t* matte,
                                  int matte_width, int matte_height, int matte_stride, uint64_t rows,
                                  const tavik_track_matte_parameters* block) {
    return matte_rows(image, width, height, stride, matte, matte_width, matte_height, matte_stride, rows, block);
}

} // extern "C"
