#include "preview/gpu/blit_shader.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mlt-module/code_formulas.hpp"
#include "preview/gpu/band_pool.hpp"
#include "preview/gpu/grade_lanes.hpp"

namespace tavik::preview::gpu {

namespace {

constexpr int kBlurTaps = 24;
constexpr float kGoldenAngle = 2.399963229728653f;

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }
float mix(float a, float b, float t) { return a * (1 - t) + b * t; }

template <class F>
Rgba each(Rgba c, F f) {
    return {f(c.r), f(c.g), f(c.b), c.a};
}

std::uint32_t code_of(float c) { return static_cast<std::uint32_t>(std::floor(clamp01(c) * 255.0f + 0.5f)); }

// Four channels at once, in the BGRA order of the bytes. Each lane is the
// same IEEE operation the scalar form would do (nothing is fused), so the
// lanes are exactly what a channel-by-channel loop gives.
using Lanes = float __attribute__((vector_size(16)));
using IntLanes = std::int32_t __attribute__((vector_size(16)));

// Four bytes to four lanes and back (codes already within 0..255).
IntLanes widen(const std::uint8_t* p) {
#if defined(__SSE2__)
    std::int32_t word;
    std::memcpy(&word, p, sizeof word);
    const __m128i zero = _mm_setzero_si128();
    return reinterpret_cast<IntLanes>(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(word), zero), zero));
#else
    return IntLanes{p[0], p[1], p[2], p[3]};
#endif
}

void narrow(IntLanes codes, std::uint8_t* p) {
#if defined(__SSE2__)
    const __m128i words = _mm_packs_epi32(reinterpret_cast<__m128i>(codes), reinterpret_cast<__m128i>(codes));
    const std::int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(p, &word, sizeof word);
#else
    for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(codes[k]);
#endif
}

Lanes texel(const std::uint8_t* p) { return __builtin_convertvector(widen(p), Lanes) / 255.0f; }

Lanes mix(Lanes a, Lanes b, float t) { return a * (1 - t) + b * t; }

// One axis of a bilinear lookup: the two texels either side of a
// coordinate, clamped to the edge, and how far along it lies.
struct Tap {
    std::uint32_t near = 0, far = 0;
    float fraction = 0;
};

Tap tap_of(float uv, std::uint32_t size) {
    const float x = uv * static_cast<float>(size) - 0.5f;
    const float x0 = std::floor(x);
    const auto i = static_cast<std::int64_t>(x0);
    const std::int64_t last = static_cast<std::int64_t>(size) - 1;
    return {static_cast<std::uint32_t>(std::clamp<std::int64_t>(i, 0, last)),
            static_cast<std::uint32_t>(std::clamp<std::int64_t>(i + 1, 0, last)), x - x0};
}

Lanes bilinear(const BgraView& s, const Tap& column, const Tap& row) {
    const std::size_t stride = static_cast<std::size_t>(s.width) * 4;
    const std::uint8_t* top = s.pixels + row.near * stride;
    const std::uint8_t* bottom = s.pixels + row.far * stride;
    const std::size_t left = static_cast<std::size_t>(column.near) * 4;
    const std::size_t right = static_cast<std::size_t>(column.far) * 4;
    return mix(mix(texel(top + left), texel(top + right), column.fraction),
               mix(texel(bottom + left), texel(bottom + right), column.fraction), row.fraction);
}

Rgba rgba_of(Lanes bgra) { return {bgra[2], bgra[1], bgra[0], bgra[3]}; }
Lanes lanes_of(const Rgba& c) { return Lanes{c.b, c.g, c.r, c.a}; }

// `to_unorm8` on each lane. Half away from zero without leaving floats:
// a float's fraction is exact, so comparing it with one half decides.
void store(std::uint8_t* p, Lanes bgra) {
    const Lanes zero{}, one = zero + 1;
    Lanes v = bgra < zero ? zero : bgra;
    v = one < v ? one : v;
    v = v * 255.0f;
    IntLanes codes = __builtin_convertvector(v, IntLanes);
    codes -= (v - __builtin_convertvector(codes, Lanes)) >= 0.5f;
    codes = v >= zero ? codes : IntLanes{};  // a NaN lane
    narrow(codes, p);
}

// The mask plane's cell along one axis.
std::uint32_t mask_index(float uv, std::uint32_t size) {
    const float scaled = clamp01(uv) * static_cast<float>(size);
    return std::min<std::uint32_t>(static_cast<std::uint32_t>(scaled), size - 1);
}

float mask_at(const BlitBindings& b, std::uint32_t column, std::uint32_t row) {
    if (b.mask.empty()) return 1;
    if (b.mask_width <= 1 && b.mask_height <= 1) return b.mask[0];
    const std::size_t i = static_cast<std::size_t>(row) * b.mask_width + column;
    return i < b.mask.size() ? b.mask[i] : 1.0f;
}

float mask_coverage(const BlitBindings& b, float su, float sv) {
    return mask_at(b, mask_index(su, b.mask_width), mask_index(sv, b.mask_height));
}

}  // namespace

std::uint8_t to_unorm8(float c) {
    std::uint8_t codes[4];
    store(codes, Lanes{c, c, c, c});
    return codes[0];
}

Rgba sample_source(const BgraView& s, float u, float v) {
    if (s.pixels == nullptr || s.width == 0 || s.height == 0) return {};
    return rgba_of(bilinear(s, tap_of(u, s.width), tap_of(v, s.height)));
}

Rgba apply_color_effects(const BlitUniforms& u, const BgraView& source, float su, float sv, Rgba c) {
    const int count = std::clamp(static_cast<int>(u.fx_header.x), 0, static_cast<int>(kMaxBlitEffects));
    for (int i = 0; i < count; ++i) {
        const Vec4& first = u.fx[static_cast<std::size_t>(2 * i)];
        const Vec4& second = u.fx[static_cast<std::size_t>(2 * i + 1)];
        if (first.x == kEffectPosterize) {
            const int levels = static_cast<int>(std::clamp(first.y, 2.0f, 256.0f));
            c = each(c, [&](float x) { return module::codes::posterize(code_of(x), levels) / 255.0f; });
        } else if (first.x == kEffectTint) {
            const double black[3] = {first.y, first.z, first.w};
            const double white[3] = {second.x, second.y, second.z};
            const double amount = std::clamp(second.w, 0.0f, 1.0f);
            const std::uint32_t codes[3] = {code_of(c.r), code_of(c.g), code_of(c.b)};
            const double l = module::codes::luma8(codes[0], codes[1], codes[2]);
            float out[3];
            for (int k = 0; k < 3; ++k) {
                const double slope = module::codes::tint_slope(black[k], white[k]);
                out[k] = module::codes::tint(codes[k], l, slope, black[k], amount) / 255.0f;
            }
            c = {out[0], out[1], out[2], c.a};
        } else if (first.x == kEffectGaussianBlur) {
            const float radius = std::max(first.y, 0.0f);
            if (radius <= 0.5f) {
                c = sample_source(source, su, sv);
                continue;
            }
            const float tx = 1 / std::max(u.fx_header.y, 1.0f);
            const float ty = 1 / std::max(u.fx_header.z, 1.0f);
            Rgba sum = sample_source(source, su, sv);
            float weight = 1;
            for (int k = 0; k < kBlurTaps; ++k) {
                const float r = std::sqrt((static_cast<float>(k) + 0.5f) / kBlurTaps);
                const float a = static_cast<float>(k) * kGoldenAngle;
                const float w = std::exp(-4.5f * r * r);
                const Rgba t = sample_source(source, su + std::cos(a) * r * radius * tx, sv + std::sin(a) * r * radius * ty);
                sum = {sum.r + t.r * w, sum.g + t.g * w, sum.b + t.b * w, sum.a + t.a * w};
                weight += w;
            }
            c = {sum.r / weight, sum.g / weight, sum.b / weight, sum.a / weight};
        }
    }
    return c;
}

namespace {

// One pixel through the eight-pixel lanes, in lane 0.
template <class Lane>
Rgba one_pixel(const Rgba& c, const Lane& lane) {
    GradePixels pixels;
    pixels.r[0] = c.r;
    pixels.g[0] = c.g;
    pixels.b[0] = c.b;
    lane(pixels);
    return {pixels.r[0], pixels.g[0], pixels.b[0], c.a};
}

}  // namespace

Rgba delta_lane(const BlitUniforms& u, Rgba c) {
    return one_pixel(c, [&](GradePixels& pixels) { delta_lane_lanes(u, delta_lane_constants(u), pixels); });
}

Rgba absolute_grade(const BlitUniforms& u, std::span<const float> lut, Rgba c) {
    return one_pixel(c, [&](GradePixels& pixels) { absolute_grade_lanes(u, lut, pixels); });
}

namespace {

// Per-blit values every fragment would otherwise compute again.
struct Constants {
    float cos_angle, sin_angle;
    float inner_x, inner_y, inner_sx, inner_sy;
};

Constants constants_of(const BlitUniforms& u) {
    const float angle = -u.transform0.x;
    return {std::cos(angle),
            std::sin(angle),
            (u.fit.x - u.basis.x) / u.basis.z,
            (u.fit.y - u.basis.y) / u.basis.w,
            u.fit.z / u.basis.z,
            u.fit.w / u.basis.w};
}

// One target axis through the letterbox and the viewer's zoom and pan, into
// the fitted source rectangle, relative to the clip's anchor: the
// coordinate the clip's rotation then turns.
struct ViewPoint {
    float offset;
    bool in_view;
};

ViewPoint horizontal_view(const BlitUniforms& u, const Constants& k, float tu) {
    const float bu = (tu - u.basis.x) / u.basis.z;
    const float qu = (bu - 0.5f - u.viewer.y) / u.viewer.x + 0.5f;
    const float x = (qu - u.transform1.y - k.inner_x) / k.inner_sx;
    return {(x - u.transform0.w) * u.transform2.w, !(qu < 0 || qu > 1)};
}

ViewPoint vertical_view(const BlitUniforms& u, const Constants& k, float tv) {
    const float bv = (tv - u.basis.y) / u.basis.w;
    const float qv = (bv - 0.5f - u.viewer.z) / u.viewer.x + 0.5f;
    const float y = (qv - u.transform1.z - k.inner_y) / k.inner_sy;
    return {y - u.transform1.x, !(qv < 0 || qv > 1)};
}

// Back from the rotated offsets to source UV.
float source_u(const BlitUniforms& u, float rx) { return rx / u.transform2.w / u.transform0.y + u.transform0.w; }
float source_v(const BlitUniforms& u, float ry) { return ry / u.transform0.z + u.transform1.x; }

bool in_source_u(const BlitUniforms& u, float su) {
    const float crop = u.transform1.w;
    const float right = std::min(crop + std::max(u.transform2.y, 0.0f), 1.0f);
    return su >= 0 && su <= 1 && !(su < crop || su > right);
}

bool in_source_v(const BlitUniforms& u, float sv) {
    const float crop = u.transform2.x;
    const float bottom = std::min(crop + std::max(u.transform2.z, 0.0f), 1.0f);
    return sv >= 0 && sv <= 1 && !(sv < crop || sv > bottom);
}

// Coordinate effects come first (the packer never puts one after a colour
// effect); then the coordinate is clamped for sampling.
float mosaic(const BlitUniforms& u, float s, bool vertical) {
    const int count = std::clamp(static_cast<int>(u.fx_header.x), 0, static_cast<int>(kMaxBlitEffects));
    for (int i = 0; i < count; ++i) {
        const Vec4& first = u.fx[static_cast<std::size_t>(2 * i)];
        if (first.x != kEffectMosaic) continue;
        const float blocks = std::max(vertical ? first.z : first.y, 1.0f);
        s = (std::floor(s * blocks) + 0.5f) / blocks;
    }
    return clamp01(s);
}

Rgba colour_of(const Vec4& v) { return {v.x, v.y, v.z, v.w}; }

// The graded colour where the region mask covers the pixel. Coverage 0
// leaves the ungraded colour bit for bit.
Rgba covered(const Rgba& ungraded, const Rgba& graded, float c) {
    return {mix(ungraded.r, graded.r, c), mix(ungraded.g, graded.g, c), mix(ungraded.b, graded.b, c), ungraded.a};
}

// The sampled source colour through the colour effects, the colour lane
// and the region mask; `coverage` is asked only when a lane grades.
template <class Coverage>
Rgba shade(const BlitUniforms& u, const BlitBindings& b, float su, float sv, const Rgba& sampled,
           const Coverage& coverage) {
    const Rgba ungraded = apply_color_effects(u, b.source, su, sv, sampled);
    Rgba graded;
    if (u.color0.w > 1.5f) {
        graded = absolute_grade(u, b.grade_lut, ungraded);
    } else if (u.color0.w > 0.5f) {
        graded = delta_lane(u, ungraded);
    } else {
        return ungraded;
    }
    return covered(ungraded, graded, coverage());
}

// Without rotation a target column always lands on one source column and a
// row on one source row, so the geometry is worked out once per column and
// once per row rather than once per pixel. The arithmetic is the
// fragment's own, so the pixels are the same.
struct Line {
    enum State : std::uint8_t { Inside, OutsideView, OutsideSource };
    State state = Inside;
    float s = 0;  // source coordinate, after coordinate effects and clamping
    Tap tap;
    std::uint32_t mask = 0;
};

Line outside(Line::State state) {
    Line line;
    line.state = state;
    return line;
}

// Where a target pixel's centre lands in the source, any rotation included:
// the source coordinate after coordinate effects and clamping.
struct Landing {
    Line::State state = Line::Inside;
    float su = 0, sv = 0;
};

Landing land(const BlitUniforms& u, const Constants& k, float tu, float tv) {
    const ViewPoint h = horizontal_view(u, k, tu);
    const ViewPoint v = vertical_view(u, k, tv);
    if (!h.in_view || !v.in_view) return {Line::OutsideView};
    const float x = h.offset, y = v.offset;
    const float su = source_u(u, x * k.cos_angle - y * k.sin_angle);
    const float sv = source_v(u, x * k.sin_angle + y * k.cos_angle);
    if (!in_source_u(u, su) || !in_source_v(u, sv)) return {Line::OutsideSource};
    return {Line::Inside, mosaic(u, su, false), mosaic(u, sv, true)};
}

Rgba fragment(const BlitUniforms& u, const BlitBindings& b, const Constants& k, float tu, float tv) {
    const Landing at = land(u, k, tu, tv);
    if (at.state == Line::OutsideView) return colour_of(u.basis_outside_color);
    if (at.state == Line::OutsideSource) return colour_of(u.source_outside_color);
    return shade(u, b, at.su, at.sv, sample_source(b.source, at.su, at.sv),
                 [&] { return mask_coverage(b, at.su, at.sv); });
}

Line inside(float s, std::uint32_t source_size, std::uint32_t mask_size) {
    Line line;
    line.s = s;
    line.tap = tap_of(s, source_size);
    line.mask = mask_index(s, mask_size);
    return line;
}

Line column_line(const BlitUniforms& u, const BlitBindings& b, const Constants& k, float tu) {
    const ViewPoint h = horizontal_view(u, k, tu);
    if (!h.in_view) return outside(Line::OutsideView);
    const float su = source_u(u, h.offset);
    if (!in_source_u(u, su)) return outside(Line::OutsideSource);
    return inside(mosaic(u, su, false), b.source.width, b.mask_width);
}

Line row_line(const BlitUniforms& u, const BlitBindings& b, const Constants& k, float tv) {
    const ViewPoint v = vertical_view(u, k, tv);
    if (!v.in_view) return outside(Line::OutsideView);
    const float sv = source_v(u, v.offset);
    if (!in_source_v(u, sv)) return outside(Line::OutsideSource);
    return inside(mosaic(u, sv, true), b.source.height, b.mask_height);
}

void store(std::uint8_t* p, const Rgba& c) { store(p, lanes_of(c)); }

float target_coordinate(std::uint32_t i, std::uint32_t size) {
    return (static_cast<float>(i) + 0.5f) / static_cast<float>(size);
}

// Pixels waiting for the colour lane, which runs on eight at a time. A
// pixel's grade does not depend on the others in its vector, so a batch may
// hold any pixels of a band and a part-filled one grades stale lanes it
// then drops.
class LaneBatch {
public:
    LaneBatch(const BlitUniforms& u, const BlitBindings& b)
        : u_(u), b_(b), delta_(delta_lane_constants(u)) {}
    LaneBatch(const LaneBatch&) = delete;
    LaneBatch& operator=(const LaneBatch&) = delete;
    ~LaneBatch() { flush(); }

    void add(std::uint8_t* at, const Rgba& ungraded, float coverage) {
        at_[count_] = at;
        ungraded_[count_] = ungraded;
        coverage_[count_] = coverage;
        pixels_.r[count_] = ungraded.r;
        pixels_.g[count_] = ungraded.g;
        pixels_.b[count_] = ungraded.b;
        if (++count_ == kGradeLanes) flush();
    }

    // A pixel from its sampled source colour: through the colour effects,
    // then graded here when a lane grades, or stored at once.
    template <class Coverage>
    void finish(std::uint8_t* at, float su, float sv, const Rgba& sampled, const Coverage& coverage) {
        if (!(u_.color0.w > 0.5f)) {
            store(at, shade(u_, b_, su, sv, sampled, coverage));
            return;
        }
        add(at, u_.fx_header.x >= 1 ? apply_color_effects(u_, b_.source, su, sv, sampled) : sampled, coverage());
    }

    void flush() {
        if (count_ == 0) return;
        if (u_.color0.w > 1.5f) {
            absolute_grade_lanes(u_, b_.grade_lut, pixels_);
        } else {
            delta_lane_lanes(u_, delta_, pixels_);
        }
        for (int k = 0; k < count_; ++k) {
            const Rgba graded{pixels_.r[k], pixels_.g[k], pixels_.b[k], ungraded_[k].a};
            store(at_[k], covered(ungraded_[k], graded, coverage_[k]));
        }
        count_ = 0;
    }

private:
    const BlitUniforms& u_;
    const BlitBindings& b_;
    DeltaLaneConstants delta_;
    GradePixels pixels_;
    std::uint8_t* at_[kGradeLanes] = {};
    Rgba ungraded_[kGradeLanes];
    float coverage_[kGradeLanes] = {};
    int count_ = 0;
};

void draw_unrotated_rows(const BlitUniforms& u, const BlitBindings& b, const Constants& k, BgraTarget target,
                         std::uint32_t first, std::uint32_t last) {
    std::vector<Line> columns(target.width);
    for (std::uint32_t x = 0; x < target.width; ++x) {
        columns[x] = column_line(u, b, k, target_coordinate(x, target.width));
    }
    const Rgba outside_view = colour_of(u.basis_outside_color);
    const Rgba outside_source = colour_of(u.source_outside_color);
    const bool has_source = b.source.pixels != nullptr && b.source.width != 0 && b.source.height != 0;
    // No colour effect and no lane: the sampled colour is the pixel.
    const bool plain = !(u.fx_header.x >= 1) && !(u.color0.w > 0.5f);
    LaneBatch batch(u, b);
    for (std::uint32_t y = first; y < last; ++y) {
        std::uint8_t* row_pixels = target.pixels + static_cast<std::size_t>(y) * target.width * 4;
        const Line row = row_line(u, b, k, target_coordinate(y, target.height));
        for (std::uint32_t x = 0; x < target.width; ++x) {
            const Line& column = columns[x];
            std::uint8_t* p = row_pixels + static_cast<std::size_t>(x) * 4;
            if (column.state == Line::OutsideView || row.state == Line::OutsideView) {
                store(p, outside_view);
            } else if (column.state == Line::OutsideSource || row.state == Line::OutsideSource) {
                store(p, outside_source);
            } else if (!has_source) {
                batch.finish(p, column.s, row.s, Rgba{}, [&] { return mask_at(b, column.mask, row.mask); });
            } else if (plain) {
                store(p, bilinear(b.source, column.tap, row.tap));
            } else {
                batch.finish(p, column.s, row.s, rgba_of(bilinear(b.source, column.tap, row.tap)),
                             [&] { return mask_at(b, column.mask, row.mask); });
            }
        }
    }
}

// How far from its own texel's centre a target pixel may land and still be
// that texel: the bilinear weights then move a channel by at most
// 2 * 255 / 2048 of a code, so it rounds back to the texel's own code. The
// slack absorbs the float error of the geometry at an unmoved present.
constexpr float kCopySlack = 1.0f / 2048;

bool lands_on(const Line& line, std::uint32_t i) {
    if (line.state != Line::Inside) return false;
    return (line.tap.near == i && line.tap.fraction <= kCopySlack) ||
           (line.tap.far == i && line.tap.fraction >= 1 - kCopySlack);
}

// True when every target pixel would be drawn as the source texel at the
// same place: no rotation, no colour effect or lane, a source of the
// target's size, and every column and row landing on its own texel. Asked
// of the blit's own geometry, so any zoom, pan, letterbox or transform
// that moves a pixel draws through the fragment path instead.
bool copies_source(const BlitUniforms& u, const BlitBindings& b, BgraTarget target) {
    if (u.transform0.x != 0 || u.fx_header.x >= 1 || u.color0.w > 0.5f) return false;
    if (b.source.pixels == nullptr || b.source.width != target.width || b.source.height != target.height) return false;
    const Constants k = constants_of(u);
    for (std::uint32_t x = 0; x < target.width; ++x) {
        if (!lands_on(column_line(u, b, k, target_coordinate(x, target.width)), x)) return false;
    }
    for (std::uint32_t y = 0; y < target.height; ++y) {
        if (!lands_on(row_line(u, b, k, target_coordinate(y, target.height)), y)) return false;
    }
    return true;
}

}  // namespace

Rgba blit_fragment(const BlitUniforms& u, const BlitBindings& b, float tu, float tv) {
    return fragment(u, b, constants_of(u), tu, tv);
}

void draw_blit_rows(const BlitUniforms& u, const BlitBindings& b, BgraTarget target, std::uint32_t first,
                    std::uint32_t last) {
    last = std::min(last, target.height);
    if (first >= last) return;
    const Constants k = constants_of(u);
    if (u.transform0.x == 0) {
        draw_unrotated_rows(u, b, k, target, first, last);
        return;
    }
    const Rgba outside_view = colour_of(u.basis_outside_color);
    const Rgba outside_source = colour_of(u.source_outside_color);
    LaneBatch batch(u, b);
    for (std::uint32_t y = first; y < last; ++y) {
        std::uint8_t* row = target.pixels + static_cast<std::size_t>(y) * target.width * 4;
        const float tv = target_coordinate(y, target.height);
        for (std::uint32_t x = 0; x < target.width; ++x) {
            std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
            const Landing at = land(u, k, target_coordinate(x, target.width), tv);
            if (at.state == Line::OutsideView) {
                store(p, outside_view);
            } else if (at.state == Line::OutsideSource) {
                store(p, outside_source);
            } else {
                batch.finish(p, at.su, at.sv, sample_source(b.source, at.su, at.sv),
                             [&] { return mask_coverage(b, at.su, at.sv); });
            }
        }
    }
}

void draw_blit(const BlitUniforms& u, const BlitBindings& b, BgraTarget target) {
    // A frame of the monitor's size shown as it is (a click's settled frame
    // on an unzoomed monitor) is its bytes: copied, not sampled.
    const bool copy = copies_source(u, b, target);
    const std::size_t row = std::size_t{target.width} * 4;
    const BandPool::Band band = [&](std::uint32_t first, std::uint32_t last) {
        if (!copy) {
            draw_blit_rows(u, b, target, first, last);
            return;
        }
        last = std::min(last, target.height);
        if (first < last) std::memcpy(target.pixels + first * row, b.source.pixels + first * row, (last - first) * row);
    };
    band_pool().run(target.height, band, copy ? 64 : 16);
}

}  // namespace tavik::preview::gpu
