#include "agent/tools/graphic_lurches.hpp"

#include <algorithm>
#include <compare>

#include <fmt/format.h>

#include "agent/tools/tools_graphics.hpp"
#include "html_composition/frames.hpp"
#include "utils/json/value.hpp"
#include "utils/text.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::graphic_lurches::Lurch);

namespace tavik::commands::agent_tools::graphic_lurches {

namespace {

constexpr double kLurchShortestSegment = 0.000000001;
constexpr std::size_t kLurchNamesTold = 3;
constexpr std::string_view kLurchScript = "window.__tavik && window.__tavik.lurches()";

std::optional<double> lurch_second(double at, const LurchTimes& times) {
    double second = at;
    if (times.segments) {
        const auto holding = std::ranges::find_if(*times.segments, [at](const LurchSegment& segment) {
            return segment.composition_start <= at && at < segment.composition_end;
        });
        if (holding == times.segments->end()) return std::nullopt;
        second = holding->target_start +
                 (at - holding->composition_start) *
                     ((holding->target_end - holding->target_start) /
                      std::max(holding->composition_end - holding->composition_start, kLurchShortestSegment));
    }
    if (times.window && !(times.window->first <= second && second < times.window->second)) return std::nullopt;
    return second;
}

}  // namespace

std::optional<std::string> group_text(std::span<const Lurch> group, const LurchTimes& times) {
    if (group.empty()) return std::nullopt;
    const auto second = lurch_second(group.front().at, times);
    if (!second) return std::nullopt;
    std::vector<std::string> names;
    for (const Lurch& lurch : group) {
        if (std::ranges::find(names, lurch.what) == names.end()) names.push_back(lurch.what);
    }
    std::string named;
    if (names.size() > kLurchNamesTold) {
        const std::size_t others = names.size() - kLurchNamesTold;
        names.resize(kLurchNamesTold);
        named = fmt::format("{} and {} more", utils::join(names, ", "), others);
    } else {
        named = utils::join(names, ", ");
    }
    return fmt::format("{} s {} ({} into {})", tools_graphics::fixed_text(*second, 2), named, group.front().from,
                       group.front().to);
}

std::vector<std::string> told(std::vector<Lurch> lurches, const LurchTimes& times) {
    std::ranges::stable_sort(lurches, [](const Lurch& a, const Lurch& b) {
        return std::strong_order(a.at, b.at) == std::strong_ordering::less;
    });
    std::vector<std::string> texts;
    for (std::size_t first = 0; first < lurches.size();) {
        std::size_t end = first + 1;
        while (end < lurches.size() && lurches[end].at <= lurches[first].at + kGroupSecs) ++end;
        auto text = group_text(std::span(lurches).subspan(first, end - first), times);
        if (text) texts.push_back(std::move(*text));
        first = end;
    }
    return texts;
}

nlohmann::json lurch_record(const std::string& text) {
    return {
        {"kind", "lurch"},
        {"text", text},
        {"detail", "Each eases a move to rest and the next tween sets off at speed the same way at once: the move dies "
                   "and jerks on, which a viewer reads as lag. Make the two one move (one tween, one ease), or hand "
                   "the speed over (the first ends moving: ease none)"},
    };
}

std::vector<Lurch> read_lurches(std::string_view text) {
    auto read = json::from_text<std::optional<std::vector<Lurch>>>(text);
    if (!read || !*read) return {};
    return std::move(**read);
}

std::vector<Lurch> lurches(const std::filesystem::path& document) {
    const auto answer = html_composition_frames::evaluate(document, std::string(kLurchScript));
    if (!answer) return {};
    return read_lurches(*answer);
}

std::vector<nlohmann::json> issues(std::vector<Lurch> lurches) {
    std::vector<nlohmann::json> records;
    for (const std::string& text : told(std::move(lurches), {})) records.push_back(lurch_record(text));
    return records;
}

}  // namespace tavik::commands::agent_tools::graphic_lurches
