#include "mlt_engine/diagnostics.hpp"

#include <nlohmann/json.hpp>

namespace tavik::mlt_engine {

MltDiagnosticsSnapshot MltDiagnostics::snapshot() {
    std::lock_guard lock(mutex_);
    MltDiagnosticsSnapshot snapshot;
    snapshot.health = fatal_ ? MltHealth::failed : MltHealth::healthy;
    return snapshot;
}

void MltDiagnostics::reset_history() {
    std::lock_guard lock(mutex_);
    fatal_ = false;
}

}  // namespace tavik::mlt_engine
