#pragma once
// The stabiliser analyses that are ready when a compile starts. A compile
// reads a snapshot of it and never changes it; the analysis jobs that fill
// it belong to the stabiliser's coordinator.

#include <optional>
#include <unordered_map>

#include "mlt_engine/warp_stabilizer/analysis_request.hpp"
#include "tavik-mlt/timeline/warp_stabilizer.hpp"

namespace tavik::mlt_engine::warp_stabilizer {

class WarpStabilizerAnalysisRegistry {
public:
    // The ready correction table of a request equal to `request`, or none.
    // The returned table shares its bytes with the stored one.
    std::optional<mlt::timeline::WarpStabilizerTable> ready_table(
        const WarpStabilizerAnalysisRequest& request) const;

    // Records a finished analysis, replacing any earlier one for the request.
    void insert_ready(WarpStabilizerAnalysisRequest request, mlt::timeline::WarpStabilizerTable table);

    std::size_t size() const { return ready_.size(); }

private:
    std::unordered_map<WarpStabilizerAnalysisRequest, mlt::timeline::WarpStabilizerTable> ready_;
};

}  // namespace tavik::mlt_engine::warp_stabilizer
