#pragma once
// The input of the source analysis that a stabiliser request describes. Only
// the analysis algorithm this build has (version 3) and the four methods are
// accepted; the identifiers, the media id, the source's rate and duration and
// the freeze frame only tell requests apart and are not passed on.

#include <expected>

#include "mlt_engine/warp_stabilizer/analysis_request.hpp"
#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/warp_source_analysis.hpp"

namespace tavik::mlt_engine::warp_stabilizer {

std::expected<mlt::WarpStabilizerAnalysisSource, mlt::MltError> analysis_source(
    const WarpStabilizerAnalysisRequest& request);

}  // namespace tavik::mlt_engine::warp_stabilizer
