#pragma once
// One text line per lifecycle event (launch, exit request, exit, forced end,
// window destroyed, activation, relaunch …) in lifecycle.log in the
// application data folder, so how a run ended can be read afterwards.

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace tavik::app_lifecycle_log {

inline constexpr std::string_view FILE_NAME = "lifecycle.log";

// "2026-01-02T03:04:05.120+00:00 pid=42 event=launch version=1.2.3"
// (no newline): the fraction shows 0, 3, 6 or 9 digits, as few as keep
// every non-zero digit.
std::string format_line(std::chrono::system_clock::time_point now, long pid,
                        std::string_view event, std::string_view detail);

// Appends the event to lifecycle.log in the data folder; never fails its
// caller (an unusable folder or a failed append is ignored).
void record(std::string_view event, std::string_view detail);
void record_to(const std::filesystem::path& path, std::string_view event, std::string_view detail);

// "true" / "false", as the details write booleans.
inline std::string_view flag(bool value) { return value ? "true" : "false"; }

}  // namespace tavik::app_lifecycle_log
