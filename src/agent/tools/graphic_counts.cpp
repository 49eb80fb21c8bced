#include "agent/tools/graphic_counts.hpp"

#include <cmath>

#include <fmt/format.h>

#include "agent/tools/tools_graphics.hpp"
#include "utils/json/json_error.hpp"

namespace tavik::commands::agent_tools::graphic_counts {

namespace {

constexpr double kBackUpTolerance = 0.000000001;

bool is_number_reading_item(const nlohmann::json& item) {
    if (!item.is_object()) return false;
    const auto kind = item.find("kind");
    return kind != item.end() && kind->is_string() && kind->get_ref<const std::string&>() == "number";
}

// A JSON number holding a whole number not below 0 that fits 64 bits.
std::optional<std::uint64_t> reading_node(const nlohmann::json& item) {
    const auto node = item.find("node");
    if (node == item.end() || !node->is_number()) return std::nullopt;
    if (node->is_number_unsigned()) return node->get<std::uint64_t>();
    if (node->is_number_integer()) {
        const auto value = node->get<std::int64_t>();
        return value >= 0 ? std::optional<std::uint64_t>(std::uint64_t(value)) : std::nullopt;
    }
    const double value = node->get<double>();
    if (!(value >= 0) || value != std::floor(value) || value >= 18446744073709551616.0) return std::nullopt;
    return std::uint64_t(value);
}

std::optional<double> reading_value(const nlohmann::json& item) {
    const auto value = item.find("value");
    if (value == item.end() || !value->is_number()) return std::nullopt;
    return value->get<double>();
}

}  // namespace

std::vector<NumberReading> split(std::vector<LayoutSample>& samples) {
    std::vector<NumberReading> readings;
    for (LayoutSample& sample : samples) {
        std::vector<nlohmann::json> kept;
        kept.reserve(sample.items.size());
        for (nlohmann::json& item : sample.items) {
            if (!is_number_reading_item(item)) {
                kept.push_back(std::move(item));
                continue;
            }
            const auto node = reading_node(item);
            const auto value = reading_value(item);
            if (node && value) readings.push_back({sample.time_secs, *node, *value});
        }
        sample.items = std::move(kept);
    }
    return readings;
}

std::optional<nlohmann::json> resets(const std::vector<std::pair<double, double>>& readings) {
    std::size_t at = 0;
    while (at + 1 < readings.size() && !(readings[at].second > 0)) ++at;
    if (at + 1 >= readings.size()) return std::nullopt;
    const auto [shown_at, first] = readings[at];
    std::size_t drop = at + 1;
    while (drop < readings.size() && !(readings[drop].second < first * 0.5)) ++drop;
    if (drop >= readings.size()) return std::nullopt;
    const auto [dropped_at, dropped] = readings[drop];
    std::size_t back = drop + 1;
    while (back < readings.size() && !(readings[back].second >= first - kBackUpTolerance)) ++back;
    if (back >= readings.size()) return std::nullopt;
    const std::string low = json::display_float(dropped);
    return nlohmann::json{
        {"kind", "reset"},
        {"text", "the number " + json::display_float(first)},
        {"detail", fmt::format("shows {} at {} s, then {} at {} s, and counts back up by {} s: put the count's first "
                               "value ({}) in the page, so the end is not shown before it is counted",
                               json::display_float(first), tools_graphics::fixed_text(shown_at, 2), low,
                               tools_graphics::fixed_text(dropped_at, 2),
                               tools_graphics::fixed_text(readings[back].first, 2), low)},
    };
}

}  // namespace tavik::commands::agent_tools::graphic_counts
