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

namespace tavik::commands::export_engine {

// Installs the MLT export into the queue worker; called once at start-up.
void install();

// The stabiliser coordinator as plan preparation waits on it; without a
// coordinator every analysis is refused with the coordinator's own text.
mlt_engine::export_::WarpAnalysisAccess warp_access(
    std::shared_ptr<mlt_engine::WarpStabilizerAnalysisCoordinator> coordinator);

}  // namespace tavik::commands::export_engine
