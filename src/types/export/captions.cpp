#include "types/export/captions.hpp"
#include "utils/json/value.hpp"

namespace tavik::types::export_ {

std::string_view display_name(CaptionExportMode mode) {
    switch (mode) {
        case CaptionExportMode::None: return "None";
        case CaptionExportMode::Sidecar: return "Sidecar";
        case CaptionExportMode::BurnIn: return "BurnIn";
        case CaptionExportMode::Embedded: return "Embedded";
    }
    return "None";
}

}  // namespace tavik::types::export_

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::types::export_::ExportCaptionConfig);
