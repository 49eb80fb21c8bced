#pragma once
// What the machine's memory looks like now, for deciding whether the
// embedding worker may be loaded.
//
// Linux form: total and available memory come from /proc/meminfo
// (MemTotal, MemAvailable, which counts reclaimable page cache as the
// free-plus-file-backed pages of other systems do), and pressure from the
// kernel's pressure-stall information: the system is under pressure when
// /proc/pressure/memory says some task stalled on memory for at least
// kPressureSomeAvg10Percent of the last ten seconds. A kernel without that
// file reports no pressure.

#include <cstdint>
#include <optional>
#include <string_view>

namespace tavik::media_embeddings::resources_os {

// Percentage of the last ten seconds in which some task waited for memory.
inline constexpr double kPressureSomeAvg10Percent = 10.0;

struct Snapshot {
    std::uint64_t total_bytes = 0;
    std::uint64_t available_bytes = 0;
    bool pressure = false;
};

// Nothing when a file cannot be read or a value is missing or malformed.
std::optional<Snapshot> snapshot();

// The parsing steps, over the files' texts. `psi` absent: no such file.
std::optional<Snapshot> parse(std::string_view meminfo, std::optional<std::string_view> psi);

}  // namespace tavik::media_embeddings::resources_os
