#pragma once
// Bringing a cached program graph up to a newer render contract in place,
// so an interactive edit does not pay for a full recompile: nothing to do
// when the contract is unchanged, else live transforms, live colour filters
// or clip timing, tried in that order. Runs on the program graph worker.

#include <cstdint>
#include <variant>

#include "effect_filters/compile_options.hpp"
#include "mlt_engine/session/cached_graph.hpp"
#include "mlt_engine/session/graph_status.hpp"
#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::session {

namespace retarget {
// The cached graph now answers for the new revision.
struct Retargeted {
    MltGraphStatus status;
    bool new_identity = false;  // clip timing changed: frames of the old identity are stale
};
// The caller must compile a new graph; the contract comes back to it.
struct NotApplicable {
    mlt::timeline::TimelineSpec spec;
};
// An in-place change failed; the graph keeps its revision.
struct Failed {
    mlt::MltError error;
};
}  // namespace retarget

using RetargetOutcome = std::variant<retarget::Retargeted, retarget::NotApplicable, retarget::Failed>;

RetargetOutcome retarget_graph(CachedGraphs& graphs, const utils::Uuid& sequence_id,
                               std::uint64_t revision, const compiler::MltCompileOptions& options,
                               mlt::timeline::TimelineSpec spec);

}  // namespace tavik::mlt_engine::session
