#pragma once
// The planning a composite needs besides drawing: the moment of a still from
// its timecode, a probed file as a media item, and the throw-away sequence
// from which a composite video is exported. That sequence never reaches the
// project; it lives for one export.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "types/export/snapshot.hpp"
#include "types/media.hpp"

namespace tavik::overlay_composite_plan {

// The seconds that `timecode` names at `fps`. EditRejected "the still's fps
// must be a positive whole number" for 0, and "the still \"…\" is not
// HH:MM:SS:FF at {fps} fps" for a text the timecode reader refuses.
Result<double> still_secs(std::string_view timecode, std::uint32_t fps);

// A media item with a new id for the file at `path`, named by its file name.
types::MediaItem media_item(const std::filesystem::path& path, const types::MediaInfo& info);

// A sequence of `width` × `height` at num/den with the background on the
// lower video track "V1" and the page (an HTML composition of the
// background's size) on the upper one "V2", both clips from 0 for `frames`
// frames. The snapshot holds that sequence as its only sequence and exactly
// two media items: a copy of the background and the page. Errors of the
// sequence editor pass through.
Result<types::export_::SequenceSnapshot> snapshot(const types::MediaItem& background,
                                                  const std::filesystem::path& page_path, std::uint32_t frames,
                                                  std::uint32_t num, std::uint32_t den, std::uint32_t width,
                                                  std::uint32_t height);

}  // namespace tavik::overlay_composite_plan
