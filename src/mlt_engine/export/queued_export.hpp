#pragma once
// What preparing an export reads of its queued item; the render queue fills
// it under its own lock.

#include <string>

#include "types/export/settings.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::export_ {

struct QueuedExport {
    std::string output_path;
    bool overwrite = false;
    types::export_::ExportSettings settings;
    utils::Uuid sequence_id;
};

}  // namespace tavik::mlt_engine::export_
