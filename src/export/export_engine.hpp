#pragma once
// The render queue's engine: each queued item's plan is prepared by the MLT
// export side (settings, snapshot, baked graphics, stabiliser analyses) and
// rendered by it, reading and writing the queue only through the queue's own
// functions.

#include <memory>

#include "mlt_engine/export/prepare.hpp"

namespace tavik::mlt_engine {
class WarpStabilizerAnalysisCoordinator;
}
namespace tavik::state {
class ManagedState;
}

namespace tavik::commands::export_engine {

// Manages the MLT export as the app's export_worker::ExportEngine, where the
// queue worker finds it; called once at start-up.
void manage_export_engine(state::ManagedState& managed);

// The stabiliser coordinator as plan preparation waits on it; without a
// coordinator every analysis is refused with the coordinator's own text.
class CoordinatorWarpAccess final : public mlt_engine::export_::WarpAnalysisAccess {
public:
    explicit CoordinatorWarpAccess(std::shared_ptr<mlt_engine::WarpStabilizerAnalysisCoordinator> coordinator);

    mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRegistry registry_snapshot() const override;
    std::expected<void, std::string> request(
        const mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRequest& request) const override;
    std::optional<mlt_engine::export_::WarpAnalysisStatus> status(
        const mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRequest& request) const override;
    void cancel(const mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRequest& request) const override;
    void reconcile_sequences(const std::vector<types::Sequence>& sequences) const override;

private:
    std::shared_ptr<mlt_engine::WarpStabilizerAnalysisCoordinator> coordinator_;  // may be null
};

CoordinatorWarpAccess warp_access(std::shared_ptr<mlt_engine::WarpStabilizerAnalysisCoordinator> coordinator);

}  // namespace tavik::commands::export_engine
