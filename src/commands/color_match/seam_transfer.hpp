#pragma once
// One set of per-channel tone curves that brings a generated clip's first
// and last frames towards the frames it was meant to start and end like
// (the seams with the shots around it). The curves are only worth a
// re-render when they bring every seam at least one level closer.
//
//   auto fit = fit_seam({{first_rgb, start_rgb}, {last_rgb, end_rgb}});
//   // error text, no fit (std::nullopt) or the three curves

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavik::commands::color_match::seam_transfer {

inline constexpr const char* kSeamSamplesInvalid = "seam samples must contain paired, non-empty RGB pixels";

// Interleaved 8-bit RGB of the generated frame and of its seam frame, of
// the same size.
struct SeamSamplePair {
    std::vector<std::uint8_t> generated;
    std::vector<std::uint8_t> seam;
};

using SeamCurve = std::array<double, 256>;

// Entry i of a curve is the output for the input i/255; each lies in 0..1
// and never decreases along the curve.
struct SeamFit {
    SeamCurve red{};
    SeamCurve green{};
    SeamCurve blue{};

    const SeamCurve& channel(std::size_t c) const { return c == 0 ? red : c == 1 ? green : blue; }
};

// The curves mapping the generated pixels' channel distributions onto the
// seam frames', over all pairs together.
SeamFit fit_curves(std::span<const SeamSamplePair> pairs);

// The mean absolute byte difference of one pair before and after the
// curves.
double seam_error_before(const SeamSamplePair& pair);
double seam_error_after(const SeamSamplePair& pair, const SeamFit& fit);

// The curves, or none when some seam improves by less than one level;
// kSeamSamplesInvalid for an empty list or a pair that is empty, not whole
// pixels or unequal in length.
std::expected<std::optional<SeamFit>, std::string> fit_seam(std::span<const SeamSamplePair> pairs);

}  // namespace tavik::commands::color_match::seam_transfer
