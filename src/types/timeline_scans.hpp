#pragma once
// Read-only scans over a sequence, over a project's sequences and over a
// project's documents, each giving one derived value used elsewhere:
// the first caption frame (caption page requests), the clips that use a
// media item (the agent's graphic update) and the media keys of the AI
// studio documents (the sync media plan).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "types/sequence.hpp"
#include "types/time.hpp"
#include "utils/uuid.hpp"

namespace tavik::types {

// The frame of `t` at fps_num/fps_den frames per second, rounded to the
// nearest frame with halves upward (floor division, also for negative
// times), in exact integer arithmetic. None when den × fps_den is 0 or the
// frame does not fit 64 bits.
std::optional<std::int64_t> frame_of(const Time& t, std::uint32_t fps_num,
                                     std::uint32_t fps_den);

// The smallest start frame among the sequence's caption clips on visible
// non-audio tracks and the dialogue cues with text on visible layers of the
// active file of the active caption document, each counted only when it
// ends on a later frame than it starts. None without such a caption.
std::optional<std::int64_t> earliest_caption_frame(const Sequence& sequence,
                                                   std::uint32_t fps_num,
                                                   std::uint32_t fps_den);

// The media clips on any track of any of the sequences that play `media_id`.
std::size_t count_media_uses(std::span<const Sequence> sequences, const utils::Uuid& media_id);

// A project's documents in the local project repository, as the studio key
// scan reads them.
class StudioDocumentCatalogue {
public:
    virtual ~StudioDocumentCatalogue() = default;
    // The states of the project's documents of the kind with this stored
    // text ("canvas-workspace", "canvas"), in the repository's order, or
    // why the listing failed.
    virtual std::expected<std::vector<nlohmann::json>, std::string> document_states(
        std::string_view kind) const = 0;
};

// The distinct media key texts found in one document state, ascending.
using MediaKeyWalk = std::function<std::vector<std::string>(const nlohmann::json& state)>;

// The media keys of the project's canvas workspaces, then of its canvases,
// document by document, without the studio's own storage files; a key used
// by several documents comes once for each. A kind whose listing fails is
// skipped; without a catalogue (it could not be opened) the list is empty.
std::vector<std::string> studio_media_keys(const StudioDocumentCatalogue* catalogue,
                                           const MediaKeyWalk& media_keys_of);

}  // namespace tavik::types
