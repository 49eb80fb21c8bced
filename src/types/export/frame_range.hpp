#pragma once
// The span of an export in whole frames on the render's frame grid.

#include <cstdint>
#include <optional>

#include "base/error.hpp"
#include "types/export/settings.hpp"

namespace tavik::types::export_ {

// Frames [start, end): start included, end excluded, start < end.
struct ExportFrameRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;
    friend bool operator==(const ExportFrameRange&, const ExportFrameRange&) = default;
};

// No range for the whole sequence. `length_frames` is the sequence's length
// on the grid (0 when unknown); the grid runs at rate_num / rate_den frames
// per second. Refusals are InvalidExportSettings.
Result<std::optional<ExportFrameRange>> resolve_export_frame_range(const ExportSettings& settings,
                                                                   std::uint64_t length_frames,
                                                                   std::uint32_t rate_num,
                                                                   std::uint32_t rate_den);

}  // namespace tavik::types::export_
