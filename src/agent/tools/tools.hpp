#pragma once
// What the agent's tools share: the undo group around a tool call that makes
// several timeline edits, the `sequence-updated` event that tells the page a
// sequence changed, the outcome of one applied timeline edit, and how a
// media handle names one item of the media bin.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"
#include "utils/uuid.hpp"

#include <nlohmann/json_fwd.hpp>

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::types {
struct Sequence;
struct ProjectState;
}
namespace tavik::commands::sequence {
struct SequenceTracksDelta;
}

namespace tavik::commands::agent_tools::tools {

inline constexpr std::string_view SEQUENCE_UPDATED_EVENT = "sequence-updated";

// Opens an undo group labelled `label` on the window's history, or deepens
// the open one (its label stays). No sequence is named.
runtime::Task<void> begin_undo_group(state::app::AppState& state, std::string label);
// Closes one level of the open group, dropping the level's sequence entry
// first; the outermost level turns the group into one undo entry when it
// recorded anything. Nothing happens while no group is open.
runtime::Task<void> end_undo_group(state::app::AppState& state);

// `sequence-updated` with {"sequence": the whole sequence, "sequenceRevision":
// its revision} to every window; a failed emit is ignored.
void emit_sequence_updated(platform::AppHandle& app, const types::Sequence& sequence);
// `sequence-updated` with {"sequenceDelta": the changed tracks}.
void emit_sequence_updated_delta(platform::AppHandle& app, const commands::sequence::SequenceTracksDelta& delta);

// One timeline edit applied by a tool.
struct Applied {
    std::uint64_t clip_count = 0;  // clip items on all tracks of the edited sequence afterwards
    std::optional<utils::Uuid> added_clip_id;  // the clip an AddClip made

    // {"clip_count":N,"ok":true}
    std::string json() const;
};

// The refusal of a handle matching several items: "'{}' matches {} media
// items ({}) \u2014 use a more specific name", naming the first 8 matches in
// stored order.
TavikError ambiguous_media(std::string_view handle, const std::vector<const types::MediaItem*>& matches);

// The one item of `items` that `handle` names: the trimmed handle equal to an
// item's id text or file name, else contained in exactly one lower-cased file
// name. AgentToolRejected "empty media handle", "no media matching '{}' in
// the media bin", or the ambiguity message naming up to 8 of the matches.
Result<types::MediaItem> resolve_media_handle(std::span<const types::MediaItem> items, std::string_view handle);

// The bytes at `path` through the application's atomic writer (temporary
// sibling, flush, rename); Io "agent write: {}" with the writer's text.
runtime::Task<Result<void>> write_atomic(std::filesystem::path path, std::string bytes);

// Tells the window's workspace watcher, when one runs, that this process
// wrote `path`, so the change is not reported as an outside edit.
runtime::Task<void> stamp_self_write(state::app::AppState& state, std::filesystem::path path);

// The project as the agent's tools see it: media items outside the media
// bin that no clip uses are left out. No copy is made when nothing is
// hidden. Holds a reference to `project`: keep the project lock meanwhile.
class AgentView {
public:
    explicit AgentView(const types::ProjectState& project);
    AgentView(const AgentView&) = delete;
    AgentView& operator=(const AgentView&) = delete;
    ~AgentView();

    const types::ProjectState& project() const;
    // Whether the view is a filtered copy.
    bool filtered() const { return filtered_ != nullptr; }

private:
    const types::ProjectState* original_;
    std::unique_ptr<types::ProjectState> filtered_;
};

// SHA-256 of the bytes, 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// A path ending in ".tavik" (any letter case) must hold text the timeline
// language parses: AgentToolRejected ".tavik syntax error in {}: {}"
// otherwise. Any other path is accepted without a look at the text.
Result<void> validate_tavik_syntax(std::string_view path, std::string_view text);

// One entry per media clip with a fade, in project order (sequences, their
// tracks, their items): {clip_id, fade_in_curve?, fade_in_sec?,
// fade_out_curve?, fade_out_sec?}.
std::vector<nlohmann::json> audio_fades(const types::ProjectState& view);

}  // namespace tavik::commands::agent_tools::tools
