#pragma once
// Reading the agent's batches of edit commands: one JSON object per
// command, its `type` naming a variant of EditCommand and its times written
// as timecodes. A misspelled name is answered with the closest names, the
// undo stack's own steps are refused, and a batch is run once on a scratch
// copy of the sequence (`try_on`) before anything real changes;
// `RemovedObjects` counts what a batch would take off the timeline.
//
//   types::Sequence scratch = active;                 // a copy
//   edit_timeline::RemovedObjects removed(active);
//   auto parsed = edit_timeline::try_on(project, scratch, std::move(batch), &removed);
//   if (removed.count() > 0 && !staged) ...

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/edit_timecodes.hpp"
#include "agent/tools/object_disposition.hpp"
#include "base/error.hpp"
#include "edit/edit_command_kinds.hpp"
#include "types/project.hpp"
#include "types/sequence.hpp"
#include "utils/json/json.hpp"

namespace tavik::commands::agent_tools::edit_timeline {

// The `type` exactly as the agent wrote it, and the command it names.
struct ParsedCommand {
    std::string type;
    edit::EditCommand command;
};

// One command: its timecodes rewritten in place, then read.
std::expected<ParsedCommand, std::string> parse_command(nlohmann::json command,
                                                        const edit_timecodes::Clocks& clocks);

// Names longer than this get no suggestions: the distances cost the name's
// length times every variant's, and a runaway name can be megabytes long.
inline constexpr std::size_t kLongestSuggestedName = 64;

// At most three variant names, best first (never an undo-only step); none
// for a name over kLongestSuggestedName bytes.
std::vector<std::string> closest_edits(std::string_view name);

// "SetClipSpeed" -> set, clip, speed: a new word at each uppercase letter.
std::vector<std::string> words(std::string_view name);

// Levenshtein distance over Unicode characters.
std::size_t letters_changed(std::string_view a, std::string_view b);

// The objects of an original sequence that went missing after any step of
// one or more dry runs on a copy of it. Checked step by step, an object that
// is removed and then added back under its own id (AddClip takes the id the
// caller names) still counts: the user's object was replaced.
class RemovedObjects {
public:
    explicit RemovedObjects(const types::Sequence& original);
    void note(const types::Sequence& now);
    std::size_t count() const { return gone_.size(); }

private:
    // Each original id, with the last check that met it in the sequence:
    // a check looks ids up instead of collecting a set of its own.
    std::unordered_map<utils::Uuid, std::size_t> original_;
    std::size_t checks_ = 0;
    disposition::ObjectIds gone_;
};

// Parses the whole batch, then applies it in order to `scratch` (a copy the
// caller throws away), telling `removed` (when given) after every step.
// AgentToolRejected "commands[i]: …" or "commands[i] (Type): …; nothing was
// applied".
Result<std::vector<ParsedCommand>> try_on(const types::ProjectState& project, types::Sequence& scratch,
                                          std::vector<nlohmann::json> batch, RemovedObjects* removed = nullptr);

// How many object ids of `before` are missing from `after` (the end states
// only; RemovedObjects also sees what went missing on the way).
std::size_t removed_from(const types::Sequence& before, const types::Sequence& after);

inline constexpr std::size_t kMaxBatchCommands = 200;

// {"commands": [ … ], "label": "…"}: the batch for the active sequence and
// the name of its undo step ("AI Edit: timeline" without one).
struct EditTimelineArgs {
    std::vector<nlohmann::json> commands;
    std::optional<std::string> label;
};

// "AI Edit: {label}", "timeline" standing in for a missing label.
std::string undo_label(const std::optional<std::string>& label);

// Awaited before the real application of each command (its index), with no
// lock held: where a test lets a page edit land between two commands.
using BetweenCommands = std::function<runtime::Task<void>(std::size_t index)>;

// The `edit_timeline` tool. The batch (1 to 200 commands) is dry-run on a
// copy of the active sequence; a batch that would remove objects is refused
// unless the call applies a change the user accepted. Then each command is
// its own edit transaction inside one undo group, so a page edit may land
// between two of them; a command that still fails takes the batch's own
// steps back (the whole snapshot only when nothing else edited the project
// meanwhile). Answers {"applied": n, "ok": true, "results": [{"type", and
// "new_clip_id" for an AddClip}]}.
runtime::Task<ToolOutcome> execute(ToolCall call);
runtime::Task<ToolOutcome> execute_with(ToolCall call, BetweenCommands between);
// Called inside each command's transaction, after its history is recorded
// and before its commit, with the locks held: where a test queues a page
// edit that takes the lock the moment the command lets go of it.
using InsideCommand = std::function<void(std::size_t index)>;
runtime::Task<ToolOutcome> execute_with(ToolCall call, BetweenCommands between, InsideCommand inside);

}  // namespace tavik::commands::agent_tools::edit_timeline

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::edit_timeline::EditTimelineArgs>
    : tavik::json::Record<tavik::commands::agent_tools::edit_timeline::EditTimelineArgs,
                          "EditTimelineArgs"> {
    using A = tavik::commands::agent_tools::edit_timeline::EditTimelineArgs;
    static constexpr auto fields = std::tuple{
        field<"commands">(&A::commands),
        field<"label">(&A::label).skip_if_absent(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::edit_timeline::EditTimelineArgs);
