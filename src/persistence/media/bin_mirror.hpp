#pragma once
// Mirroring the media bins of an opened project as folders of its project
// folder, and the report of what that changed.

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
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
// at open, changing whichever side is behind: bin names made safe and
// distinct, a directory for every bin, bins adopted from the directories
// that hold media without a bin, links to project files replaced by copies,
// and files moved into their bin's directory. Never fails: a problem is
// logged and left for the next open.
runtime::Task<BinMirrorReport> materialize_bin_on_open(std::filesystem::path project_root,
                                                       state::app::AppState& state);

// Replaces the link at `link` by a copy of `target` (a clone where the file
// system can share blocks): the copy is staged in `.tavik/cache/import` and
// renamed over the link, so `link` names the link or the copy at every
// moment; a staged copy is removed on every failure. Blocking.
std::error_code desymlink_in_place(const std::filesystem::path& project_root, const std::filesystem::path& link,
                                   const std::filesystem::path& target);

}  // namespace tavik::commands::project
