#include "agent/tools/watch_tree.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/tools/reference_motion.hpp"

namespace tavik::commands::agent_tools::watch_tree {

using Json = nlohmann::json;

Walk Walk::make(double start, double end) { return Walk{{Look{start, end}}, 0}; }

void Walk::answered(const std::vector<Half>& halves, double a, double b) {
    if (b - a <= kSplitAbove || halves.empty()) return;
    const double m = a + (b - a) * 0.5;
    if (std::find(halves.begin(), halves.end(), Half::First) != halves.end()) queue.push_back(Look{a, m});
    if (std::find(halves.begin(), halves.end(), Half::Second) != halves.end()) queue.push_back(Look{m, b});
}

std::vector<Half> halves_of(const Json& answer) {
    std::vector<Half> halves;
    if (!answer.is_object()) return halves;
    auto closer = answer.find("closer");
    if (closer == answer.end() || !closer->is_array()) return halves;
    for (const Json& element : *closer) {
        if (element == "first") {
            halves.push_back(Half::First);
        } else if (element == "second") {
            halves.push_back(Half::Second);
        }
    }
    return halves;
}

runtime::Task<Json> walk(Json result, double start, double end, std::string focus, std::string item_path,
                         LookFn look, std::function<std::chrono::steady_clock::time_point()> now) {
    Walk tree = Walk::make(start, end);
    const auto began = now();
    Json closer = Json::array();
    while (tree.taken < kMaxLooks && !tree.queue.empty()) {
        const Look next = tree.queue.front();
        tree.queue.pop_front();
        ++tree.taken;
        // The watcher may ask for halves only where the walk would split.
        const watch_tool::LookPlan plan =
            watch_tool::plan_look(next.start, next.end, watch_tool::WatchMode::plain, false);
        auto looking = look(next.start, next.end, plan.snapped_end - plan.snapped_start > kSplitAbove);
        watch_tool::Look seen = co_await std::move(looking);
        Json object{{"window", watch_tool::window_json(seen.start, seen.end)}};
        if (!seen.answer) {
            object["watch_error"] = seen.answer.error();
        } else {
            const Json& answer = *seen.answer;
            tree.answered(halves_of(answer), seen.start, seen.end);
            const bool has_beats = answer.is_object() && answer.contains("beats");
            if (has_beats && answer.at("beats").is_string() && seen.end - seen.start <= kSplitAbove && focus.empty()) {
                reference_motion::remember(item_path, answer.at("beats").get<std::string>(), seen.start, seen.end);
            }
            object["watched"] = has_beats ? answer.at("beats") : answer;
        }
        if (tree.taken == 1) {
            for (auto& [key, value] : object.items()) result[key] = std::move(value);
        } else {
            closer.push_back(std::move(object));
        }
        if (now() - began >= kWalkTime) break;
    }
    double clock = start;
    if (auto window = result.find("window"); window != result.end() && window->is_object()) {
        if (auto first = window->find("start_sec"); first != window->end() && first->is_number()) {
            clock = first->get<double>();
        }
    }
    std::string text = fmt::format("times in watched count from the window start: add {:.2f} s for source time", clock);
    if (!closer.empty()) {
        text += "; each closer look's count from its own window start";
        result["closer"] = std::move(closer);
    }
    result["clock"] = std::move(text);
    if (!tree.queue.empty()) {
        Json unopened = Json::array();
        for (const Look& left : tree.queue) unopened.push_back(watch_tool::window_json(left.start, left.end));
        result["unopened"] = std::move(unopened);
    }
    co_return result;
}

}  // namespace tavik::commands::agent_tools::watch_tree
