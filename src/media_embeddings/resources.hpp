#pragma once
// Memory admission: whether the embedding worker (and its speech models) may
// be loaded or kept now. The system probe is taken at most once a second;
// once a case was refused it needs 512 MiB more until it is admitted again,
// so that a worker is not loaded and released over and over at the edge.

#include <chrono>
#include <functional>
#include <optional>

#include "media_embeddings/resources_os.hpp"

namespace tavik::media_embeddings::resources {

struct Observation {
    std::optional<resources_os::Snapshot> last;
    std::optional<std::chrono::steady_clock::time_point> taken;
    bool denied_without_speech = false;
    bool denied_with_speech = false;
};

bool permitted_with_speech(bool resident, bool speech);

// The decision over an observation and a probe, for tests and the above.
using Probe = std::function<std::optional<resources_os::Snapshot>()>;
bool decide(Observation& observation, const Probe& probe, std::chrono::steady_clock::time_point now,
            bool resident, bool speech);

// Puts `probe` in place of the system's for permitted_with_speech, and an
// empty probe the system's back; the last observation is forgotten either
// way. For tests of whole indexing runs, which must not wait on how loaded
// the machine running them is.
void replace_probe(Probe probe);

}  // namespace tavik::media_embeddings::resources
