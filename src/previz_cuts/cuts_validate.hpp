#pragma once
// The rules every cut list meets, for the scene check and for the sequence
// page alike: a positive frame rate, at most 1000 cuts, each showing a known
// camera for at least one whole frame on the frame grid, each starting where
// the one before ended.

#include <span>
#include <string>

#include "base/error.hpp"
#include "previz_cuts/camera_cut.hpp"

namespace tavik::previz_scene::cuts {

inline constexpr std::size_t kMaxCuts = 1000;

// EditRejected with the first broken rule's sentence; it names neither the
// cut nor the camera. `camera_ids` may repeat an id.
Result<void> validate(std::span<const previz_cuts::CameraCut> cuts, std::span<const std::string> camera_ids,
                      double fps);

}  // namespace tavik::previz_scene::cuts
