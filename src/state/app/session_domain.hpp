#pragma once
// A window's link to its server project and its diagnostics: the timing
// samples, the last program scrub and the render diagnostics.

#include <memory>
#include <optional>

#include "state/app/perf_samples.hpp"
#include "types/project_model/server.hpp"
#include "mlt_engine/diagnostics.hpp"
#include "runtime/guarded.hpp"

namespace tavik::state::app {

class SessionDomain {
public:
    SessionDomain() = default;
    SessionDomain(const SessionDomain&) = delete;
    SessionDomain& operator=(const SessionDomain&) = delete;

    runtime::RwLocked<std::optional<commands::project::ServerProjectLink>> server_link;
    // Room for 500 samples, allocated once.
    std::shared_ptr<commands::perf::PerfSamples> perf_samples = std::make_shared<commands::perf::PerfSamples>();
    std::shared_ptr<commands::perf::ScrubTraceHolder> scrub_trace =
        std::make_shared<commands::perf::ScrubTraceHolder>();
    std::shared_ptr<mlt_engine::MltDiagnostics> mlt_diagnostics = std::make_shared<mlt_engine::MltDiagnostics>();
};

}  // namespace tavik::state::app
