#pragma once
// The timeline's own SubRip commands: `import_srt` puts one caption clip per
// cue of a file onto a caption track of the window's active sequence, and
// `export_srt` writes every caption clip of that sequence back as a file.
// Unlike the caption-file commands they work on the project itself.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "types/track.hpp"
#include "utils/uuid.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::srt {

// The id of the first track of type caption (subtitle tracks do not count);
// without one, a new caption track "C1" is appended and its id returned.
utils::Uuid find_or_create_caption_track(std::vector<types::Track>& tracks);

// The clip made for one cue: the caption defaults (Arial 48, white, centred,
// near the bottom of the frame) on the given track.
types::clip::CaptionClip default_caption_clip(const utils::Uuid& track_id, const types::Time& start,
                                              const types::Time& end, std::string text);

// Binds `import_srt` and `export_srt`, which act on the calling window's
// session.
std::expected<void, TavikError> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::srt
