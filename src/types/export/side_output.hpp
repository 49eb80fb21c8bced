#pragma once
// Files written beside an exported video, prepared before the render starts
// so that a job that cannot produce them is refused before any encoding.
// The one kind is the sidecar caption file:
//
//   output "trip.mp4", captions sidecar/vtt/"en"  ->  "trip.en.vtt"
//   output "trip.day1.mp4", srt, no language      ->  "trip.day1.srt"

#include <string>
#include <vector>

#include "base/error.hpp"
#include "types/export/request.hpp"
#include "types/export/snapshot.hpp"

namespace tavik::types::export_ {

struct SideOutput {
    std::string path;
    std::string contents;  // written as UTF-8
    friend bool operator==(const SideOutput&, const SideOutput&) = default;
};

// Empty unless the captions are in sidecar mode and the sequence has an
// active caption document. Refusals are InvalidExportSettings.
Result<std::vector<SideOutput>> build_side_outputs(const ExportRequest& request,
                                                   const SequenceSnapshot& snapshot);

}  // namespace tavik::types::export_
