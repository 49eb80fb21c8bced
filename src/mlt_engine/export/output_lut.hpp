#pragma once
// The output LUT of an export, tested before the render: the file must exist
// and parse as a .cube LUT. Only its canonical path and its kind are kept;
// the graph attaches the file by that path.

#include <optional>
#include <string>

#include "base/error.hpp"
#include "tavik-mlt/timeline/timeline.hpp"

namespace tavik::mlt_engine::export_ {

struct OutputLutSpec {
    std::string path;  // canonical, absolute
    bool is_3d = false;
    friend bool operator==(const OutputLutSpec&, const OutputLutSpec&) = default;
};

// No path: no LUT. Failures are InvalidExportSettings
// "output LUT {path as given}: {reason}".
Result<std::optional<OutputLutSpec>> build_output_lut(const std::optional<std::string>& lut_path);

// The LUT as the export graph attaches it.
std::optional<mlt::timeline::OutputLut> graph_lut(const std::optional<OutputLutSpec>& lut);

}  // namespace tavik::mlt_engine::export_
