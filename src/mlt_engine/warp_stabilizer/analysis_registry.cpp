#include "mlt_engine/warp_stabilizer/analysis_registry.hpp"

namespace tavik::mlt_engine::warp_stabilizer {

std::optional<mlt::timeline::WarpStabilizerTable> WarpStabilizerAnalysisRegistry::ready_table(
    const WarpStabilizerAnalysisRequest& request) const {
    const auto it = ready_.find(request);
    if (it == ready_.end()) return std::nullopt;
    return it->second.table;
}

std::expected<void, ReadyTableRefusal> WarpStabilizerAnalysisRegistry::insert_ready(
    WarpStabilizerAnalysisRequest request, mlt::timeline::WarpStabilizerTable table,
    const utils::Digest32& source_identity) {
    if (table.start != 0) return std::unexpected(ReadyTableRefusal{});
    if (table.frame_count != request.effect_duration) {
        return std::unexpected(ReadyTableRefusal{ReadyTableRefusal::Reason::FrameCount, request.effect_duration,
                                                 table.frame_count});
    }
    ready_.insert_or_assign(std::move(request), ReadyWarpStabilizerAnalysis{source_identity, std::move(table)});
    return {};
}

bool WarpStabilizerAnalysisRegistry::remove(const WarpStabilizerAnalysisRequest& request) {
    return ready_.erase(request) > 0;
}

}  // namespace tavik::mlt_engine::warp_stabilizer
