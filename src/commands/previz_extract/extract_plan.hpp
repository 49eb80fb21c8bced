#pragma once
// A shot page belongs to no sequence of the project, yet its video export
// takes the ordinary export road, which starts from a frozen sequence. So a
// sequence is made up for the one export: the page's own size and rate,
// one video track, one HTML composition clip playing the whole page. It is
// never stored in the project.

#include <filesystem>

#include "base/error.hpp"
#include "html_composition/engine.hpp"
#include "types/export/snapshot.hpp"

namespace tavik::previz_extract_plan {

// Fresh ids for the track, the item and the sequence on every call; the
// clip runs from 0 to the duration on the 1/300300 s grid. The sequence
// editor's refusal of the clip passes unchanged. Blocking only in name: no
// file is touched.
Result<types::export_::SequenceSnapshot> snapshot(const std::filesystem::path& page,
                                                  const html_composition::CompositionInfo& composition);

}  // namespace tavik::previz_extract_plan
