#pragma once
// measure_text_raster: the size and anchor of styled text as the title
// renderer draws it, for the page to lay titles out.

#include <optional>

#include "preview/text_raster/text_measure.hpp"
#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::text_measure {

// The HTML title renderer's measure; nothing when TAVIK_TITLES_CORETEXT is
// set (read at every call), no renderer is installed or it draws nothing.
std::optional<TextRasterMeasure> engine_measure(const tavik::preview::ActiveTextLayer& layer);
// The whole measurement of one request (blocking: it draws).
Result<TextRasterMeasure> measure_text_raster(MeasureTextRasterRequest request);

Result<void> register_text_measure_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::text_measure
