#include "agent/tools/tools_graphics_motion.hpp"

#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "utils/text.hpp"

namespace tavik::commands::agent_tools::tools_graphics_motion {

namespace {

constexpr double kMoving = 0.3;

// Whether at least half of the reference values a tenth of a second after
// the span's start up to its end move; a span past the reference's end
// cannot be judged and is left out.
bool reference_moves(const Span& span, std::span<const double> reference) {
    const auto count = static_cast<std::int64_t>(reference.size());
    const auto lo = static_cast<std::int64_t>(std::floor(10 * span.first));
    const auto hi = std::max(lo + 1, std::min(static_cast<std::int64_t>(std::ceil(10 * span.second)), count - 1));
    if (hi >= count || lo + 1 < 0) return false;
    std::int64_t moving = 0;
    for (std::int64_t k = lo + 1; k <= hi; ++k) {
        if (reference[static_cast<std::size_t>(k)] >= kMoving) ++moving;
    }
    return 2 * moving >= hi - lo;
}

std::string seconds(const Span& span) { return fmt::format("{:.2f}-{:.2f}", span.first, span.second); }

}  // namespace

std::optional<nlohmann::json> stopped(std::span<const Span> spans, std::span<const double> reference_motion,
                                      double rate, const std::optional<std::vector<std::string>>& /*reference_luma*/) {
    std::vector<Span> kept;
    for (const Span& span : spans) {
        if (reference_moves(span, reference_motion)) kept.push_back(span);
    }
    if (kept.empty()) return std::nullopt;
    std::vector<std::string> listed;
    for (const Span& span : kept) {
        listed.push_back(fmt::format("{} s ({} frames)", seconds(span),
                                     static_cast<std::int64_t>(std::llround((span.second - span.first) * rate))));
    }
    return nlohmann::json{
        {"kind", "stands_still"},
        {"text", "stands still " + utils::join(listed, ", ")},
        {"detail", "the reference moves over the same seconds (" + seconds({kept.front().first, kept.back().second}) +
                       " s): here the picture stops, and a viewer sees it freeze. Keep it moving through them as the "
                       "reference does"},
    };
}

}  // namespace tavik::commands::agent_tools::tools_graphics_motion
