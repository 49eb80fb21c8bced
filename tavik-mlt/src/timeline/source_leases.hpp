#pragma once
// Leases on the media a contract shows, taken from the process-wide
// provider that the runtime cache installs, so that its clean-up leaves
// those files alone while a graph is being built or lives.

#include <vector>

#include "tavik-mlt/timeline/timeline.hpp"
#include "tavik-mlt/timeline/types.hpp"

namespace tavik::mlt::timeline::source_leases {

// Whether a provider was installed.
bool provider_installed();

// The leases of the contract's media files and still images, nested
// timelines included, in visiting order; empty without a provider.
std::vector<SourceLease> collect(const TimelineSpec& spec);

// Runs `f` while holding the contract's leases (when a provider exists).
template <class F>
auto with(const TimelineSpec& spec, F&& f) {
    const std::vector<SourceLease> held = collect(spec);
    return std::forward<F>(f)();
}

}  // namespace tavik::mlt::timeline::source_leases
