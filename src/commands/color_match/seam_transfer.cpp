#include "commands/color_match/seam_transfer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "commands/color_match/transfer.hpp"

namespace tavik::commands::color_match::seam_transfer {

namespace {

constexpr double kMinSeamBenefit = 1.0;

bool seam_pair_is_whole(const SeamSamplePair& pair) {
    return !pair.generated.empty() && pair.generated.size() % 3 == 0 && pair.generated.size() == pair.seam.size();
}

SeamCurve& curve_of(SeamFit& fit, std::size_t c) { return c == 0 ? fit.red : c == 1 ? fit.green : fit.blue; }

}  // namespace

SeamFit fit_curves(std::span<const SeamSamplePair> pairs) {
    SeamFit fit;
    std::vector<float> source;
    std::vector<float> target;
    for (std::size_t c = 0; c < 3; ++c) {
        source.clear();
        target.clear();
        for (const SeamSamplePair& pair : pairs) {
            for (std::size_t k = c; k < pair.generated.size(); k += 3) source.push_back(float(pair.generated[k]) / 255.0f);
            for (std::size_t k = c; k < pair.seam.size(); k += 3) target.push_back(float(pair.seam[k]) / 255.0f);
        }
        const auto map = transfer::TransferMap1d::create(source, target);
        SeamCurve& curve = curve_of(fit, c);
        double floor = 0;
        for (std::size_t i = 0; i < curve.size(); ++i) {
            const float x = float(i) / 255.0f;
            const double y = std::clamp(double(x + map.passenger_delta(x)), 0.0, 1.0);
            floor = std::max(floor, y);
            curve[i] = floor;
        }
    }
    return fit;
}

double seam_error_before(const SeamSamplePair& pair) {
    double sum = 0;
    for (std::size_t k = 0; k < pair.generated.size(); ++k) sum += std::abs(int(pair.generated[k]) - int(pair.seam[k]));
    return sum / double(pair.generated.size());
}

double seam_error_after(const SeamSamplePair& pair, const SeamFit& fit) {
    double sum = 0;
    for (std::size_t k = 0; k < pair.generated.size(); ++k) {
        const double mapped = std::round(fit.channel(k % 3)[pair.generated[k]] * 255.0);
        sum += std::abs(mapped - double(pair.seam[k]));
    }
    return sum / double(pair.generated.size());
}

std::expected<std::optional<SeamFit>, std::string> fit_seam(std::span<const SeamSamplePair> pairs) {
    if (pairs.empty() || !std::all_of(pairs.begin(), pairs.end(), seam_pair_is_whole)) {
        return std::unexpected(std::string(kSeamSamplesInvalid));
    }
    SeamFit fit = fit_curves(pairs);
    for (const SeamSamplePair& pair : pairs) {
        if (seam_error_before(pair) - seam_error_after(pair, fit) < kMinSeamBenefit) return std::optional<SeamFit>();
    }
    return std::optional<SeamFit>(std::move(fit));
}

}  // namespace tavik::commands::color_match::seam_transfer
