#pragma once
// The fixed-length number arrays of the overlay commands: a rectangle
// [x, y, width, height] and a mask hole [x, y, width, height, corner radius],
// in page pixels. Read only as arrays of exactly that many numbers, so a
// rectangle of three numbers is the argument error it should be.

#include <array>
#include <cstddef>
#include <string>

#include "utils/json/json.hpp"

namespace tavik::commands::metal_preview::lifecycle_overlay {

template <std::size_t N>
struct NumberArray {
    std::array<double, N> values{};
};

using RectArg = NumberArray<4>;
using MaskRectArg = NumberArray<5>;

}  // namespace tavik::commands::metal_preview::lifecycle_overlay

template <std::size_t N>
struct tavik::json::Codec<tavik::commands::metal_preview::lifecycle_overlay::NumberArray<N>> {
    static const std::string& expecting() {
        static const std::string text = "an array of length " + std::to_string(N);
        return text;
    }
    template <class R>
    static bool read(R& r, tavik::commands::metal_preview::lifecycle_overlay::NumberArray<N>& out) {
        return r.read_seq(expecting(), [&](auto& seq) {
            for (std::size_t i = 0; i != N; ++i) {
                const int k = seq.next();
                if (k < 0) return false;
                if (k == 0) return r.fail(Error::invalid_length(i, expecting()));
                if (!r.read_f64(out.values[i])) return false;
            }
            const int k = seq.next();
            if (k < 0) return false;
            if (k != 0) return r.fail(Error::invalid_length(N + 1, "fewer elements in array"));
            return true;
        });
    }
    template <class W>
    static bool write(W& w, const tavik::commands::metal_preview::lifecycle_overlay::NumberArray<N>& v) {
        w.begin_array();
        for (const double x : v.values) {
            if (!w.f64(x)) return false;
        }
        w.end_array();
        return true;
    }
};
