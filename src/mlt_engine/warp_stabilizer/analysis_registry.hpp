#pragma once
// The stabiliser analyses that are ready when a compile starts. A compile
// reads a snapshot of it and never changes it; the coordinator owns the live
// one and fills it as analyses finish.

#include <cstdint>
#include <expected>
#include <optional>
#include <unordered_map>

#include "mlt_engine/warp_stabilizer/analysis_request.hpp"
#include "tavik-mlt/src/timeline/warp_stabilizer.hpp"
#include "utils/hash.hpp"

namespace tavik::mlt_engine::warp_stabilizer {

struct ReadyWarpStabilizerAnalysis {
    // The source file's identity when it was analysed.
    utils::Digest32 source_identity{};
    mlt::timeline::WarpStabilizerTable table;
};

// Why a finished table was not stored.
struct ReadyTableRefusal {
    enum class Reason : std::uint8_t { NotFromFrameZero, FrameCount };
    Reason reason = Reason::NotFromFrameZero;
    std::uint32_t expected = 0;
    std::uint32_t actual = 0;
};

class WarpStabilizerAnalysisRegistry {
public:
    // The ready correction table of a request equal to `request`, or none.
    // The returned table shares its bytes with the stored one.
    std::optional<mlt::timeline::WarpStabilizerTable> ready_table(
        const WarpStabilizerAnalysisRequest& request) const;

    // Stores a finished analysis, replacing any earlier one for the request,
    // once its table starts at the filter's frame 0 and covers exactly the
    // effect's range.
    std::expected<void, ReadyTableRefusal> insert_ready(WarpStabilizerAnalysisRequest request,
                                                        mlt::timeline::WarpStabilizerTable table,
                                                        const utils::Digest32& source_identity = {});

    // Whether a ready analysis of an equal request was there.
    bool remove(const WarpStabilizerAnalysisRequest& request);

    std::size_t size() const { return ready_.size(); }

private:
    std::unordered_map<WarpStabilizerAnalysisRequest, ReadyWarpStabilizerAnalysis> ready_;
};

}  // namespace tavik::mlt_engine::warp_stabilizer
