#include "commands/color_match/transfer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace tavik::commands::color_match::transfer {

namespace {

constexpr float kMinBinWidth = 0.000001f;
constexpr std::size_t kSmoothRadius = 6;
constexpr float kMinSlope = 0.05f;
constexpr float kMaxSlope = 3.0f;
constexpr std::size_t kMinSamples = 64;
constexpr int kMatchRounds = 12;
// The per-step growth along a lattice line: the 1-D map's slope range
// divided by the 32 steps of an axis.
constexpr float kLineLowerStep = 0.0015625f;
constexpr float kLineUpperStep = 0.09375f;

using Direction = std::array<float, 3>;
using Basis = std::array<Direction, 3>;

// Orthonormal bases, the first the colour axes themselves; the others turn
// the matching axes so that a correlated drift is met from several sides.
constexpr std::array<Basis, 6> kMatchBases{{
    {{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}},
    {{{0.333333f, 0.666667f, 0.666667f}, {0.666667f, 0.333333f, -0.666667f}, {-0.666667f, 0.666667f, -0.333333f}}},
    {{{0.57735f, 0.211297f, 0.788682f}, {-0.57735f, 0.788668f, 0.211352f}, {0.57735f, 0.57737f, -0.57733f}}},
    {{{0.57735f, 0.408273f, 0.707092f}, {-0.57735f, -0.408224f, 0.707121f}, {0.57735f, -0.816497f, 2.9e-05f}}},
    {{{0.332572f, 0.910758f, 0.244778f}, {-0.910887f, 0.242977f, 0.333536f}, {-0.244295f, 0.33389f, -0.910405f}}},
    {{{0.243799f, 0.910726f, 0.333376f}, {0.910699f, -0.333174f, 0.244177f}, {-0.33345f, -0.244075f, 0.910625f}}},
}};

std::size_t cdf_bin_of(float v, float lo, float width) {
    const float t = std::floor((v - lo) / width);
    if (!(t >= 0.0f)) return 0;  // negative and NaN
    if (t >= float(kCdfBins - 1)) return kCdfBins - 1;
    return static_cast<std::size_t>(t);
}

// How many of the non-decreasing fractions lie below p.
std::size_t cdf_count_below(const std::array<float, kCdfEdges>& c, float p) {
    return static_cast<std::size_t>(std::lower_bound(c.begin(), c.end(), p) - c.begin());
}

float project_onto(const Direction& d, const Rgb& s) { return d[0] * s[0] + d[1] * s[1] + d[2] * s[2]; }

// The lattice coordinates (r, g, b) of entry i.
std::array<std::size_t, 3> lattice_coords(std::size_t i) {
    return {i % kLutEdge, (i / kLutEdge) % kLutEdge, i / (kLutEdge * kLutEdge)};
}

struct LineStep {
    std::array<bool, 3> stepped;
    std::size_t stride;
};

// Holds every line of one step vector within the slope range, outwards
// from the node nearest the target's mean colour.
void limit_lattice_lines(Lattice& lut, const LineStep& step, const std::array<double, 3>& mean_units) {
    std::size_t stepped_count = 0;
    for (bool s : step.stepped) stepped_count += s ? 1 : 0;
    std::array<float, 3> lower{};
    for (std::size_t c = 0; c < 3; ++c) lower[c] = step.stepped[c] ? kLineLowerStep : -kLineUpperStep;
    for (std::size_t first = 0; first < kLutEntries; ++first) {
        const auto at = lattice_coords(first);
        bool starts = false;
        std::size_t furthest = 0;
        for (std::size_t c = 0; c < 3; ++c) {
            if (!step.stepped[c]) continue;
            starts = starts || at[c] == 0;
            furthest = std::max(furthest, at[c]);
        }
        if (!starts) continue;
        const std::size_t length = kLutEdge - furthest;
        double offset = 0;
        for (std::size_t c = 0; c < 3; ++c) {
            if (step.stepped[c]) offset += mean_units[c] - double(at[c]);
        }
        double rounded = std::round(offset / double(stepped_count));
        if (!(rounded > 0)) rounded = 0;
        const std::size_t anchor = std::min(static_cast<std::size_t>(rounded), length - 1);
        for (std::size_t p = anchor + 1; p < length; ++p) {
            const Rgb& current = lut[first + (p - 1) * step.stride];
            Rgb& next = lut[first + p * step.stride];
            for (std::size_t c = 0; c < 3; ++c) {
                next[c] = std::clamp(next[c], current[c] + lower[c], current[c] + kLineUpperStep);
            }
        }
        for (std::size_t p = anchor; p > 0; --p) {
            const Rgb& current = lut[first + p * step.stride];
            Rgb& previous = lut[first + (p - 1) * step.stride];
            for (std::size_t c = 0; c < 3; ++c) {
                previous[c] = std::clamp(previous[c], current[c] - kLineUpperStep, current[c] - lower[c]);
            }
        }
    }
}

struct ChannelStats {
    std::array<double, 3> mean{};
    std::array<double, 3> deviation{};
};

ChannelStats channel_stats_of(std::span<const Rgb> samples) {
    ChannelStats stats;
    const double n = double(samples.size());
    for (const Rgb& s : samples) {
        for (std::size_t c = 0; c < 3; ++c) stats.mean[c] += double(s[c]);
    }
    for (std::size_t c = 0; c < 3; ++c) stats.mean[c] /= n;
    std::array<double, 3> squares{};
    for (const Rgb& s : samples) {
        for (std::size_t c = 0; c < 3; ++c) {
            const double d = double(s[c]) - stats.mean[c];
            squares[c] += d * d;
        }
    }
    for (std::size_t c = 0; c < 3; ++c) stats.deviation[c] = std::sqrt(squares[c] / n);
    return stats;
}

}  // namespace

EdgeCdf edge_cdf(std::span<const float> values) {
    float lo = std::numeric_limits<float>::max();
    float hi = -std::numeric_limits<float>::max();
    for (float v : values) {
        if (std::isnan(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EdgeCdf cdf;
    cdf.lo = lo;
    cdf.width = std::max((hi - lo) / float(kCdfBins), kMinBinWidth);
    std::array<std::uint64_t, kCdfBins> counts{};
    for (float v : values) ++counts[cdf_bin_of(v, cdf.lo, cdf.width)];
    const float n = float(std::max<std::size_t>(values.size(), 1));
    std::uint64_t running = 0;
    cdf.c[0] = 0;
    for (std::size_t k = 1; k <= kCdfBins; ++k) {
        running += counts[k - 1];
        cdf.c[k] = float(running) / n;
    }
    return cdf;
}

TransferMap1d TransferMap1d::create(std::span<const float> source, std::span<const float> target) {
    const EdgeCdf s = edge_cdf(source);
    const EdgeCdf t = edge_cdf(target);
    std::array<float, kCdfEdges> v{};
    for (std::size_t i = 0; i < kCdfEdges; ++i) {
        const float p = s.c[i];
        std::size_t j = cdf_count_below(t.c, p);
        j = j == 0 ? 1 : std::min(j, kCdfBins);
        const float c0 = t.c[j - 1];
        const float c1 = t.c[j];
        const float f = c1 > c0 ? std::clamp((p - c0) / (c1 - c0), 0.0f, 1.0f) : 0.0f;
        v[i] = t.lo + (float(j - 1) + f) * t.width;
    }
    TransferMap1d out;
    out.lo_ = s.lo;
    out.width_ = s.width;
    const auto edge_x = [&s](std::size_t k) { return s.lo + float(k) * s.width; };
    for (std::size_t i = 0; i < kCdfEdges; ++i) {
        const std::size_t from = i >= kSmoothRadius ? i - kSmoothRadius : 0;
        const std::size_t to = std::min(i + kSmoothRadius, kCdfBins);
        float sum = 0;
        for (std::size_t k = from; k <= to; ++k) sum += v[k] - edge_x(k);
        out.v_[i] = edge_x(i) + sum / float(to - from + 1);
    }
    // Anchored at the median so that the bulk of the values keeps its map.
    const std::size_t m = std::min(cdf_count_below(s.c, 0.5f), kCdfBins);
    auto& u = out.v_;
    const float w = s.width;
    for (std::size_t i = m + 1; i <= kCdfBins; ++i) {
        u[i] = std::clamp(u[i], u[i - 1] + kMinSlope * w, u[i - 1] + kMaxSlope * w);
    }
    for (std::size_t i = m; i >= 1; --i) {
        u[i - 1] = std::clamp(u[i - 1], u[i] - kMaxSlope * w, u[i] - kMinSlope * w);
    }
    return out;
}

float TransferMap1d::map(float x) const {
    float t = (x - lo_) / width_;
    if (std::isnan(t)) t = 0;
    t = std::clamp(t, 0.0f, float(kCdfBins));
    const std::size_t k = std::min(static_cast<std::size_t>(std::floor(t)), kCdfBins - 1);
    return v_[k] + (t - float(k)) * (v_[k + 1] - v_[k]);
}

float TransferMap1d::passenger_delta(float x) const {
    if (std::isnan(x)) return 0;
    const float hi = lo_ + float(kCdfBins) * width_;
    if (x >= lo_ && x <= hi) return map(x) - x;
    const float end = x < lo_ ? lo_ : hi;
    const float distance = std::abs(x - end);
    const float fade = std::max(1.0f - distance / std::max(150.0f * width_, kMinBinWidth), 0.0f);
    return fade * (map(end) - end);
}

Lattice identity_lattice() {
    Lattice lut(kLutEntries);
    for (std::size_t i = 0; i < kLutEntries; ++i) {
        const auto at = lattice_coords(i);
        lut[i] = {float(at[0]) / 32.0f, float(at[1]) / 32.0f, float(at[2]) / 32.0f};
    }
    return lut;
}

Lattice box_blur_3d(const Lattice& lattice) {
    Lattice current = lattice;
    Lattice next(kLutEntries);
    for (std::size_t axis = 0; axis < 3; ++axis) {
        const std::size_t stride = axis == 0 ? 1 : axis == 1 ? kLutEdge : kLutEdge * kLutEdge;
        for (std::size_t i = 0; i < kLutEntries; ++i) {
            const std::size_t coord = lattice_coords(i)[axis];
            const Rgb& own = current[i];
            const Rgb& before = coord > 0 ? current[i - stride] : own;
            const Rgb& after = coord + 1 < kLutEdge ? current[i + stride] : own;
            for (std::size_t c = 0; c < 3; ++c) next[i][c] = (before[c] + own[c] + after[c]) / 3.0f;
        }
        std::swap(current, next);
    }
    return current;
}

Lattice bake_shot_match_lut(std::span<const Rgb> target, std::span<const Rgb> reference) {
    Lattice identity = identity_lattice();
    if (target.size() < kMinSamples || reference.size() < kMinSamples) return identity;

    const ChannelStats t = channel_stats_of(target);
    const ChannelStats r = channel_stats_of(reference);
    std::array<double, 3> gain{};
    for (std::size_t c = 0; c < 3; ++c) {
        gain[c] = std::clamp(std::max(r.deviation[c], 0.001) / std::max(t.deviation[c], 0.001), 0.25, 3.0);
    }
    const auto affine = [&](const Rgb& s) {
        Rgb out;
        for (std::size_t c = 0; c < 3; ++c) out[c] = float((double(s[c]) - t.mean[c]) * gain[c] + r.mean[c]);
        return out;
    };
    Lattice base(kLutEntries);
    for (std::size_t i = 0; i < kLutEntries; ++i) base[i] = affine(identity[i]);
    std::vector<Rgb> moving(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) moving[i] = affine(target[i]);
    Lattice passengers = base;

    // Allocated once; cleared every round.
    std::vector<float> sample_proj(target.size());
    std::vector<float> reference_proj(reference.size());
    std::vector<float> lattice_proj(kLutEntries);
    std::vector<Rgb> sample_delta(target.size());
    std::vector<Rgb> lattice_delta(kLutEntries);
    for (int round = 0; round < kMatchRounds; ++round) {
        const Basis& basis = kMatchBases[std::size_t(round) % kMatchBases.size()];
        std::fill(sample_delta.begin(), sample_delta.end(), Rgb{});
        std::fill(lattice_delta.begin(), lattice_delta.end(), Rgb{});
        for (std::size_t k = 0; k < 3; ++k) {
            const Direction& d = basis[k];
            for (std::size_t i = 0; i < moving.size(); ++i) sample_proj[i] = project_onto(d, moving[i]);
            for (std::size_t i = 0; i < reference.size(); ++i) reference_proj[i] = project_onto(d, reference[i]);
            const TransferMap1d map = TransferMap1d::create(sample_proj, reference_proj);
            for (std::size_t i = 0; i < moving.size(); ++i) sample_delta[i][k] = map.map(sample_proj[i]) - sample_proj[i];
            for (std::size_t j = 0; j < kLutEntries; ++j) {
                lattice_delta[j][k] = map.passenger_delta(project_onto(d, passengers[j]));
            }
        }
        for (std::size_t i = 0; i < moving.size(); ++i) {
            for (std::size_t k = 0; k < 3; ++k) {
                for (std::size_t c = 0; c < 3; ++c) moving[i][c] += sample_delta[i][k] * basis[k][c];
            }
        }
        for (std::size_t j = 0; j < kLutEntries; ++j) {
            for (std::size_t k = 0; k < 3; ++k) {
                for (std::size_t c = 0; c < 3; ++c) passengers[j][c] += lattice_delta[j][k] * basis[k][c];
            }
        }
    }

    // Only what the rounds added is smoothed: the affine part stays exact.
    Lattice added(kLutEntries);
    for (std::size_t j = 0; j < kLutEntries; ++j) {
        for (std::size_t c = 0; c < 3; ++c) added[j][c] = passengers[j][c] - base[j][c];
    }
    const Lattice smoothed = box_blur_3d(box_blur_3d(added));
    Lattice lut(kLutEntries);
    for (std::size_t j = 0; j < kLutEntries; ++j) {
        for (std::size_t c = 0; c < 3; ++c) lut[j][c] = base[j][c] + smoothed[j][c];
    }

    std::array<double, 3> mean_units{};
    for (std::size_t c = 0; c < 3; ++c) mean_units[c] = 32.0 * t.mean[c];
    constexpr std::array<LineStep, 4> kLineSteps{{
        {{true, false, false}, 1},
        {{false, true, false}, kLutEdge},
        {{false, false, true}, kLutEdge * kLutEdge},
        {{true, true, true}, 1 + kLutEdge + kLutEdge * kLutEdge},
    }};
    for (const LineStep& step : kLineSteps) limit_lattice_lines(lut, step, mean_units);
    for (Rgb& entry : lut) {
        for (float& v : entry) v = std::clamp(v, 0.0f, 1.0f);
    }
    return lut;
}

}  // namespace tavik::commands::color_match::transfer
