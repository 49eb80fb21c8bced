#pragma once
// The plate split of a transform drag: the layers active at the drag frame
// other than the dragged clip's, divided into those on tracks below its
// track and those above, each side as a copy of the sequence that keeps only
// that side's clips. Drags that cannot be split faithfully are refused with
// the reason.
//
//   auto plates = plate_sequences(sequence, layers, dragged_track);
//   if (plates && (plates->below || plates->above)) …   // a multi-layer drag

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "preview/descriptor/active_clips.hpp"
#include "types/sequence.hpp"

namespace tavik::commands::metal_preview::program::spatial_plates {

inline constexpr std::uint32_t kBelowPlate = 0;
inline constexpr std::uint32_t kAbovePlate = 1;

struct PlateSequences {
    std::optional<types::Sequence> below;
    std::optional<types::Sequence> above;
};

// `layers` as find_active_clips answered them at the drag frame; a layer's
// track is its z index. Refusals, the first in this order deciding: "an
// adjustment layer above the dragged clip" / "a blended layer above the
// dragged clip" (whichever layer comes first), "plates need the
// display-referred Rec.709 working space", "a track matte reads across the
// plate split". Plates keep every audio track's clips.
std::expected<PlateSequences, std::string> plate_sequences(
    const types::Sequence& sequence, std::span<const preview::descriptor::ActiveClipLayer> layers,
    std::uint32_t dragged_track);

}  // namespace tavik::commands::metal_preview::program::spatial_plates
