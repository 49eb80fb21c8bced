#pragma once
// What rendering one export gives: the MLT outcome, and the loudness report
// when the settings asked for normalisation.

#include <expected>
#include <optional>

#include "tavik-mlt/mlt_error.hpp"
#include "types/export/loudness.hpp"

namespace tavik::mlt_engine::export_ {

struct RenderItemResult {
    std::expected<void, mlt::MltError> outcome;
    std::optional<types::export_::ExportLoudnessReport> loudness;
};

}  // namespace tavik::mlt_engine::export_
