#pragma once
// What the export plan receives: the settings and the video file to write.

#include <string>

#include "types/export/settings.hpp"

namespace tavik::types::export_ {

struct ExportRequest {
    ExportSettings settings;
    std::string output_path;
};

}  // namespace tavik::types::export_
