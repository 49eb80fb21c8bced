#pragma once
// The seconds that changed since the critique watched them. The critique
// remembers, per project, which rendered file it watched over which span
// (`.tavik/agent/critique-windows.json`, the newest 100); when the agent
// looks at a file again, the seconds whose picture now differs from what
// was watched there, outside the window being watched now, are told.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/tools/look_shots.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::agent_tools::unwatched_changes {

inline constexpr std::size_t kMaxWatchedWindows = 100;
inline constexpr std::string_view kWindowsMemory = "critique-windows.json";

using Span = std::pair<double, double>;

// Which rendered file was watched, over which seconds.
struct WatchedWindow {
    std::string path;
    Span span;
    friend bool operator==(const WatchedWindow&, const WatchedWindow&) = default;
};

// The project's watched windows, oldest first; with `add`, it is appended
// first (the oldest dropped beyond 100) and the list is written back.
std::vector<WatchedWindow> watched_in(const std::filesystem::path& root, std::optional<WatchedWindow> add);

// One watched window's span with the luma that was watched there.
struct WatchedLuma {
    Span span;
    look_shots::Luma luma;
};

// The runs of frames (ten a second) of `current` outside [lo, hi) that
// differ from the newest watched window holding them.
std::vector<Span> changed(const look_shots::Luma& current, const std::vector<WatchedLuma>& pairs, double lo,
                          double hi);

// "12.30-12.90 s, ..." of the file's changed seconds, or nothing (nothing
// watched, the file is the reference last looked at beside a sequence, no
// scan, no change).
runtime::Task<std::optional<std::string>> unwatched(std::filesystem::path root, std::string path, double lo,
                                                    double hi);

}  // namespace tavik::commands::agent_tools::unwatched_changes
