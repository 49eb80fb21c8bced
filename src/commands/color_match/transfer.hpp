#pragma once
// The colour transfer of the shot colour match: a 33-point 3-D lookup table
// that moves one shot's colour distribution (the target) onto another's
// (the reference). A mean and deviation transfer first, then twelve rounds
// of one-dimensional distribution matching along fixed rotated axes that
// carry the table's lattice points along as passengers, then smoothing and a
// slope limit along the lattice lines so the table never folds over.
//
//   auto lut = bake_shot_match_lut(target_samples, reference_samples);
//   auto map = TransferMap1d::create(source_values, target_values);
//
// Everything here is pure and single-threaded; callers run it on the
// blocking pool.

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace tavik::commands::color_match::transfer {

// R, G, B, nominally in 0..1.
using Rgb = std::array<float, 3>;

inline constexpr std::size_t kLutEdge = 33;
inline constexpr std::size_t kLutEntries = kLutEdge * kLutEdge * kLutEdge;  // 35937
inline constexpr std::size_t kCdfBins = 300;
inline constexpr std::size_t kCdfEdges = kCdfBins + 1;

// Entry i = r + 33·g + 1089·b: R fastest, then G, then B (a .cube file's
// row order).
using Lattice = std::vector<Rgb>;

// The cumulative fractions at the 301 edges of 300 equal bins from `lo`.
struct EdgeCdf {
    float lo = 0;
    float width = 0;
    std::array<float, kCdfEdges> c{};
};

EdgeCdf edge_cdf(std::span<const float> values);

// A monotone map of one value, sampled at the source's 301 bin edges:
// edge k is the input lo + k·width, output v[k].
class TransferMap1d {
public:
    // Sends the source values' distribution onto the target values'; its
    // slope stays within 0.05..3 everywhere.
    static TransferMap1d create(std::span<const float> source, std::span<const float> target);

    // The mapped value of x, clamped into the map's span first.
    float map(float x) const;
    // y(x) − x inside the span; outside it the nearer end's displacement,
    // fading to nothing over half the span's length.
    float passenger_delta(float x) const;

    float lo() const { return lo_; }
    float width() const { return width_; }
    const std::array<float, kCdfEdges>& outputs() const { return v_; }

private:
    std::array<float, kCdfEdges> v_{};
    float lo_ = 0;
    float width_ = 0;
};

// The table that maps every colour to itself.
Lattice identity_lattice();

// Each entry averaged with its neighbours along R, then G, then B; a
// missing neighbour at the boundary counts the entry twice.
Lattice box_blur_3d(const Lattice& lattice);

// The 35937-entry table moving `target`'s colours towards `reference`'s.
// With 63 samples or fewer in either list it is the identity.
Lattice bake_shot_match_lut(std::span<const Rgb> target, std::span<const Rgb> reference);

}  // namespace tavik::commands::color_match::transfer
