#include "preview/cache/warming_policy.hpp"

#include <algorithm>
#include <limits>
#include <set>

namespace tavik::commands::cache {

std::vector<std::uint32_t> alternating_plan(std::uint32_t centre, std::uint32_t total, std::uint32_t half_window,
                                            std::size_t capacity, std::uint32_t step) {
    std::vector<std::uint32_t> plan;
    if (total == 0 || capacity == 0) return plan;
    // 2 × half_window + 1 in 64 bits, so a huge half window cannot wrap.
    const std::uint64_t wanted = 2 * static_cast<std::uint64_t>(half_window) + 1;
    const auto count = static_cast<std::uint32_t>(
        std::min<std::uint64_t>({wanted, static_cast<std::uint64_t>(capacity), static_cast<std::uint64_t>(total)}));
    const std::uint32_t c = std::min(centre, total - 1);
    const std::uint32_t half = count / 2;
    std::uint32_t start = c >= half ? c - half : 0;
    start = std::min(start, total - count);
    const std::uint32_t end = start + count;
    step = std::max<std::uint32_t>(step, 1);
    plan.reserve(count);

    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    std::uint32_t forward = c;
    std::uint32_t backward = c;
    for (;;) {
        const auto reach = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{forward} + step, kMax));
        const std::uint32_t forward_end = std::min(reach, end);
        for (std::uint32_t f = forward; f < forward_end; ++f) plan.push_back(f);
        const std::uint32_t low = backward >= step ? backward - step : 0;
        const std::uint32_t backward_start = std::max(start, low);
        for (std::uint32_t f = backward_start; f < backward; ++f) plan.push_back(f);
        if (reach >= end && start >= low) break;
        forward = forward_end;
        backward = backward_start;
    }
    return plan;
}

std::vector<std::uint32_t> heavy_first(std::uint32_t centre, std::span<const std::uint32_t> heavy,
                                       std::span<const std::uint32_t> plan, std::size_t limit) {
    std::vector<std::uint32_t> order;
    if (limit == 0) return order;
    const std::set<std::uint32_t> heavy_set(heavy.begin(), heavy.end());
    order.reserve(std::min(limit, heavy_set.size() + plan.size()));
    auto push = [&](std::uint32_t f) {
        order.push_back(f);
        return order.size() >= limit;
    };
    const auto split = heavy_set.lower_bound(centre);
    for (auto it = split; it != heavy_set.end(); ++it) {
        if (push(*it)) return order;
    }
    for (auto it = std::make_reverse_iterator(split); it != heavy_set.rend(); ++it) {
        if (push(*it)) return order;
    }
    for (const std::uint32_t f : plan) {
        if (heavy_set.contains(f)) continue;
        if (push(f)) return order;
    }
    return order;
}

}  // namespace tavik::commands::cache
