#pragma once
// The tools `link_clips` and `unlink_clip`: join a video clip and an audio
// clip of the active sequence into a linked pair, which then follows itself
// in trims, razors and ripples, and break such a pair apart. One edit
// transaction each, one undo entry, and `sequence-updated` for the page.

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "agent/tools/dispatch.hpp"
#include "base/error.hpp"
#include "edit/edit_command.hpp"
#include "runtime/runtime.hpp"
#include "types/sequence.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::domain_ops::link {

struct LinkClipsArgs {
    std::string video_clip_id;
    std::string audio_clip_id;
    friend bool operator==(const LinkClipsArgs&, const LinkClipsArgs&) = default;
};

// `unlink_clip` names one clip, or both sides of one linked pair; each form
// is an object with exactly its one key.
struct UnlinkClipArgs {
    struct Single {
        std::string clip_id;
        friend bool operator==(const Single&, const Single&) = default;
    };
    struct Pair {
        std::vector<std::string> clip_ids;  // exactly two
        friend bool operator==(const Pair&, const Pair&) = default;
    };
    std::variant<Single, Pair> form;

    // The form the text fits, the first that does: the JSON reader's syntax
    // message for text that is not one JSON value, else "data did not match
    // any variant of untagged enum UnlinkClipArgs".
    static std::expected<UnlinkClipArgs, std::string> read(std::string_view text);

    // UnlinkClip of the one clip (no look at the sequence), or of the first
    // of a pair whose two media clips are linked to each other.
    // AgentToolRejected "invalid clip_id: {}" or "clip_ids must name both
    // sides of one linked pair; use clip_id for a single clip".
    Result<edit::EditCommand> command(const types::Sequence& sequence) const;

    friend bool operator==(const UnlinkClipArgs&, const UnlinkClipArgs&) = default;
};

// {"error": "invalid args for {tool}: {message}"} with the error flag set.
ToolOutcome invalid_args(std::string_view tool, std::string_view message);

// The runners. A refusal is the tool's error result and changes nothing.
runtime::Task<ToolOutcome> execute_link_clips(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                              std::string args, bool staged_apply);
runtime::Task<ToolOutcome> execute_unlink_clip(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                               std::string args, bool staged_apply);

// The two as routing-table runners.
runtime::Task<ToolOutcome> run_link_clips(ToolCall call);
runtime::Task<ToolOutcome> run_unlink_clip(ToolCall call);

}  // namespace tavik::commands::agent_tools::domain_ops::link

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::domain_ops::link::LinkClipsArgs>
    : tavik::json::Record<tavik::commands::agent_tools::domain_ops::link::LinkClipsArgs, "LinkClipsArgs"> {
    using A = tavik::commands::agent_tools::domain_ops::link::LinkClipsArgs;
    static constexpr auto fields = std::tuple{
        field<"video_clip_id">(&A::video_clip_id),
        field<"audio_clip_id">(&A::audio_clip_id),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::domain_ops::link::LinkClipsArgs);
