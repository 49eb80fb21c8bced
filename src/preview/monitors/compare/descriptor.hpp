#pragma once
// The compare view's description of one frame: the sequence at one time
// described twice, with video effects off (left of the split) and on
// (right of it), and one identity for the pair at that split, so that the
// scheduler never takes two different splits for the same picture.
//
//   auto described = compare_descriptor_for(project, id, revision, 2.0, 0.25F);
//   described->quantized_split;   // 2500
//
// Both descriptors are built under the project's read lock; the lock is
// released before anything renders.

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "preview/descriptor/frame_descriptor.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}
namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::metal_preview::compare {

struct CompareDescriptor {
    tavik::preview::descriptor::FrameDescriptor left;   // effects off
    tavik::preview::descriptor::FrameDescriptor right;  // effects on
    std::uint64_t compare_key = 0;
    std::uint16_t quantized_split = 0;
    // At or after the sequence's end, or a sequence without frames.
    bool past_end = false;
};

// The split in ten-thousandths: clamped to 0..1 (NaN counts as 0), × 10000,
// rounded half away from zero, at most 65535.
std::uint16_t quantize_split(float split);

// SipHash-1-3 (zero keys) over the left identity, the right identity (8
// bytes each) and the quantised split (2 bytes), all little-endian.
std::uint64_t compare_key(std::uint64_t left_identity, std::uint64_t right_identity, std::uint16_t quantized_split);

// `PlaybackError`: "invalid sequence_id: …", "sequence … not found",
// "compare left descriptor build failed: …", "compare right descriptor
// build failed: …".
Result<CompareDescriptor> compare_descriptor_for(const types::ProjectState& project, std::string_view sequence_id,
                                                 std::uint64_t sequence_revision, double time, float split);

// Reads the project under its read lock (only tried with `try_only`: a busy
// lock answers none) at the state's sequence revision.
runtime::Task<Result<std::optional<CompareDescriptor>>> build_compare_descriptor(
    std::shared_ptr<state::app::AppState> state, std::string sequence_id, double time, float split, bool try_only);

}  // namespace tavik::commands::metal_preview::compare
