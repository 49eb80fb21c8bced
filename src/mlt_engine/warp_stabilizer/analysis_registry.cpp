#include "mlt_engine/warp_stabilizer/analysis_registry.hpp"

namespace tavik::mlt_engine::warp_stabilizer {

std::optional<mlt::timeline::WarpStabilizerTable> WarpStabilizerAnalysisRegistry::ready_table(
    const WarpStabilizerAnalysisRequest& request) const {
    const auto it = ready_.find(request);
    if (it == ready_.end()) return std::nullopt;
    return it->second;
}

void WarpStabilizerAnalysisRegistry::insert_ready(WarpStabilizerAnalysisRequest request,
                                                  mlt::timeline::WarpStabilizerTable table) {
    ready_.insert_or_assign(std::move(request), std::move(table));
}

}  // namespace tavik::mlt_engine::warp_stabilizer
