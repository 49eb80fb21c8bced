#pragma once
// What the page asks a monitor to draw over its picture: safe areas and
// guides, and the outline and handles of a clip being dragged. All in page
// pixels; the preview state keeps them and the native view draws them.

#include <array>
#include <optional>
#include <vector>

#include "utils/json/json.hpp"

namespace tavik::preview {

// [x, y] in page pixels; read only as an array of two numbers.
struct PagePoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const PagePoint&, const PagePoint&) = default;
};

// [x, y, width, height] in page pixels.
using PageRect = std::array<double, 4>;

struct GuideOverlaySpec {
    std::optional<PageRect> safe_frame;
    std::optional<PageRect> guides_frame;
    std::vector<double> guides_h;  // y of each horizontal guide
    std::vector<double> guides_v;  // x of each vertical guide
    std::optional<PageRect> seq_frame;
    friend bool operator==(const GuideOverlaySpec&, const GuideOverlaySpec&) = default;
};

// The transform handles of the dragged clip.
struct DragChromeSpec {
    std::vector<PagePoint> corners;
    PagePoint anchor;
    PagePoint rotate;
    friend bool operator==(const DragChromeSpec&, const DragChromeSpec&) = default;
};

struct DragOverlaySpec {
    PageRect rect{};
    std::optional<DragChromeSpec> chrome;
    friend bool operator==(const DragOverlaySpec&, const DragOverlaySpec&) = default;
};

}  // namespace tavik::preview

template <>
struct tavik::json::Codec<tavik::preview::PagePoint> {
    template <class R>
    static bool read(R& r, tavik::preview::PagePoint& out) {
        return r.read_seq("an array of length 2", [&](auto& seq) {
            double* slots[] = {&out.x, &out.y};
            for (std::size_t i = 0; i != 2; ++i) {
                const int k = seq.next();
                if (k < 0) return false;
                if (k == 0) return r.fail(Error::invalid_length(i, "an array of length 2"));
                if (!r.read_f64(*slots[i])) return false;
            }
            const int k = seq.next();
            if (k < 0) return false;
            if (k != 0) return r.fail(Error::invalid_length(3, "fewer elements in array"));
            return true;
        });
    }
    template <class W>
    static bool write(W& w, const tavik::preview::PagePoint& p) {
        w.begin_array();
        if (!w.f64(p.x) || !w.f64(p.y)) return false;
        w.end_array();
        return true;
    }
};

template <>
struct tavik::json::Codec<tavik::preview::DragChromeSpec>
    : tavik::json::Record<tavik::preview::DragChromeSpec, "DragChromeSpec"> {
    using S = tavik::preview::DragChromeSpec;
    static constexpr auto fields = std::tuple{
        field<"corners">(&S::corners),
        field<"anchor">(&S::anchor),
        field<"rotate">(&S::rotate),
    };
};

// Compiled once, in native_view_specs.cpp.
TAVIK_JSON_EXTERN(tavik::preview::DragChromeSpec);
