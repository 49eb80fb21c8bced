#pragma once
// The files below a folder that count as media for the bin: what a folder
// import brings in, what its inspection counts and what the agent's folder
// listing shows. The walk is breadth-first, skips the project's managed
// `.tavik` folder at every depth and files of the ignored kind, and reports
// what it could not read instead of failing.

#include <filesystem>
#include <utility>
#include <vector>

#include "media/import_folder_failure.hpp"

namespace tavik::commands::media::tracked_folder_scan {

struct TrackableFiles {
    // Full paths: a level's files (sorted byte-wise) before the next
    // level's, directories visited in the same order.
    std::vector<std::filesystem::path> files;
    std::vector<ImportFolderFailure> failures;  // in the order met
};

// Never fails as a whole: an unreadable starting folder gives no files and
// one failure. A symbolic link to a regular file is listed under the link's
// own path; a link to a directory is never entered. Blocking.
TrackableFiles collect_trackable_files(const std::filesystem::path& folder);

}  // namespace tavik::commands::media::tracked_folder_scan
