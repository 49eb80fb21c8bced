#pragma once
// Mirroring the media bins of an opened project as folders of its project
// folder, and the report of what that changed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::project {

struct BinMirrorReport {
    std::vector<std::pair<std::string, std::string>> renamed_bins;  // old name, new name
    std::uint64_t materialized_links = 0;
    std::uint64_t moved_files = 0;

    bool empty() const { return renamed_bins.empty() && materialized_links == 0 && moved_files == 0; }
    friend bool operator==(const BinMirrorReport&, const BinMirrorReport&) = default;
};

// {"renamed_bins": [[old, new], …], "materialized_links": n, "moved_files": n}.
nlohmann::json bin_mirror_payload(const BinMirrorReport& report);

// Brings the window's bins and the folders of `project_root` into agreement
// and reports what changed. Never fails; problems are logged. The mirror
// itself is not built yet: nothing changes and the report is empty.
runtime::Task<BinMirrorReport> materialize_bin_on_open(std::filesystem::path project_root,
                                                       state::app::AppState& state);

}  // namespace tavik::commands::project
