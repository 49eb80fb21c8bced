#pragma once
// The plain watch is a walk: a first look over the whole window, then
// closer looks at the halves the watcher points at, breadth first, within a
// budget of 7 looks and no new look once 120 s have passed. Looks left when
// the budget runs out are named under "unopened", so the model can open
// them itself.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "agent/tools/watch_tool.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::watch_tree {

inline constexpr std::size_t kMaxLooks = 7;
inline constexpr std::chrono::seconds kWalkTime{120};
// Only a window longer than this is split into halves.
inline constexpr double kSplitAbove = 15.0;

// One window still to open, in item seconds.
struct Look {
    double start = 0;
    double end = 0;
};

enum class Half { First, Second };

struct Walk {
    std::deque<Look> queue;
    std::size_t taken = 0;

    static Walk make(double start, double end);
    // Queues the halves the answer asks for (first before second, each
    // once), when the window (a, b) is long enough to split.
    void answered(const std::vector<Half>& halves, double a, double b);
};

// "closer": ["first", "second", …] of an answer; anything else skipped.
std::vector<Half> halves_of(const nlohmann::json& answer);

// One look of the walk over (a, b); `halves` tells the watcher it may ask
// for a closer look.
using LookFn = std::function<runtime::Task<watch_tool::Look>(double a, double b, bool halves)>;

// The walk over (start, end), written into `result` (which already holds
// "file_name" and "source_duration_sec"). Short looks without a focus whose
// answer has "beats" feed the reference motion store under `item_path`.
runtime::Task<nlohmann::json> walk(nlohmann::json result, double start, double end, std::string focus,
                                   std::string item_path, LookFn look,
                                   std::function<std::chrono::steady_clock::time_point()> now);

}  // namespace tavik::commands::agent_tools::watch_tree
