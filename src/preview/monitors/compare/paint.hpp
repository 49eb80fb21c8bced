#pragma once
// Submitting a compare frame to the Program paint scheduler and painting
// the two halves while it is still the latest request.
//
//   auto ticket = submit_compare(preview, described);       // none: refused
//   … render both halves, giving up once *ticket->cancel …
//   auto painted = paint_mlt_compare(preview, ticket->generation, ticket->compare_key, frames, split);

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "preview/monitors/compare/descriptor.hpp"
#include "base/error.hpp"

namespace tavik::mlt::timeline {
struct BgraFrame;
}
namespace tavik::preview {
class MetalPreviewState;
}

namespace tavik::commands::metal_preview::compare {

using SharedBgraFrame = std::shared_ptr<const mlt::timeline::BgraFrame>;

struct CompareTicket {
    std::uint64_t generation = 0;
    std::uint64_t compare_key = 0;
    std::shared_ptr<std::atomic<bool>> cancel;
};

// The right descriptor under the compare key, in the scheduler's current
// mode class (Playback with its rate, else Scrub), without deadline or
// dispatch stamp. Compare requests are never dropped as duplicates.
std::optional<CompareTicket> submit_compare(tavik::preview::MetalPreviewState& preview, const CompareDescriptor& described);

// The two halves of one compare frame, with the counters their inputs were
// captured at.
struct CompareFrames {
    SharedBgraFrame left;   // effects off
    SharedBgraFrame right;  // effects on
    std::uint64_t sequence_revision = 0;
    std::uint64_t cache_epoch = 0;
    bool proxy_mode = false;
};

// Painted only while `generation` is the Program monitor's latest request.
// `PlaybackError`: "MLT compare frame dimensions diverged", "MLT compare
// display color spaces diverged", "MLT compare present failed: …".
Result<bool> paint_mlt_compare(tavik::preview::MetalPreviewState& preview, std::uint64_t generation,
                               std::uint64_t compare_key, const CompareFrames& frames, float split);

}  // namespace tavik::commands::metal_preview::compare
