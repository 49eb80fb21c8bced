#pragma once
// Counters that show their end before they count: the number readings a
// graphic page reports among its layout items, taken out of the layout
// samples, and the "reset" finding for one counting element that shows its
// final number, drops and counts back up to it.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::commands::agent_tools::graphic_counts {

// What the page shows at one composition time: its layout items.
struct LayoutSample {
    double time_secs = 0;
    std::vector<nlohmann::json> items;
};

// One number shown by one counting element ("node") at a composition time.
struct NumberReading {
    double time_secs = 0;
    std::uint64_t node = 0;
    double value = 0;
};

// The samples without their number items ({"kind": "number", "node",
// "value"}), and the readings of those items, in sample and item order. A
// number item leaves its sample even when its node (a whole number not below
// 0) or value (any number) cannot be read; then it gives no reading.
std::vector<NumberReading> split(std::vector<LayoutSample>& samples);

// The "reset" record of one node's readings (time, value), in sample order:
// a first positive value c, a later drop below c / 2, then a return to c.
std::optional<nlohmann::json> resets(const std::vector<std::pair<double, double>>& readings);

}  // namespace tavik::commands::agent_tools::graphic_counts
