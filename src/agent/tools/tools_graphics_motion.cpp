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
    // Worked out in floating point first: a span far past the reference (or
    // not finite) is left out before any index is formed from it.
    const auto count = static_cast<double>(reference.size());
    const double lo = std::floor(10 * span.first);
    const double hi = std::max(lo + 1, std::min(std::ceil(10 * span.second), count - 1));
    if (!(lo + 1 >= 0) || !(hi < count)) return false;
    const auto first = static_cast<std::size_t>(lo + 1);
    const auto last = static_cast<std::size_t>(hi);
    std::size_t moving = 0;
    for (std::size_t k = first; k <= last; ++k) {
        if (reference[k] >= kMoving) ++moving;
    }
    return 2 * moving >= last + 1 - first;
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
