#pragma once
// Checks that every media source range an edit produces stays inside its
// media, before the edit reaches the editor. Media of unknown length (0)
// passes any range; a still image counts as five seconds long. Used by
// `edit_sequence` and by the placement of AI-studio results.

#include <vector>

#include "edit/edit_command.hpp"
#include "base/error.hpp"
#include "types/animation.hpp"
#include "types/media.hpp"
#include "types/sequence.hpp"

namespace tavik::commands::sequence {

// "Media not found in project: {}" for an `AddClip` of unknown media, or the
// range error of the command's kind; every other kind passes.
Result<void> validate_media_source_bounds(const types::Sequence& sequence,
                                          const std::vector<types::MediaItem>& media,
                                          const edit::EditCommand& command);

// The media clip's source range moved by the two deltas; a clip that is not
// found passes.
Result<void> validate_delta_range(const std::vector<types::Track>& tracks, const std::vector<types::MediaItem>& media,
                                  const utils::Uuid& clip_id, const types::Time& start_delta,
                                  const types::Time& end_delta);

// One range against one media item; unknown media passes.
Result<void> validate_media_range(const utils::Uuid& media_id, const types::Time& source_in,
                                  const types::Time& source_out, const std::vector<types::MediaItem>& media);

// Speed-ramp points must lie on whole source frames within the media.
Result<void> validate_source_points(const types::Sequence& sequence, const std::vector<types::MediaItem>& media,
                                    const utils::Uuid& clip_id,
                                    const std::vector<types::Keyframe<double>>& points);

}  // namespace tavik::commands::sequence
