#pragma once
// `create_sequence` and `copy_sequence`: a new empty sequence with the
// standard lanes, or a copy of one with all its material, made the active
// sequence. Both check the request against the agent's own limits, hand the
// work to the project's sequence commands (a change of the project's list
// of sequences, journaled as such, not a timeline edit) and answer one
// receipt. The window's lifecycle lock brackets the whole call.

#include <cstdint>
#include <optional>
#include <string>

#include "agent/tools/dispatch.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/sequence.hpp"
#include "utils/json/json.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::sequence_create {

inline constexpr std::uint32_t kMinSide = 16;
inline constexpr std::uint32_t kMaxSide = 16384;
inline constexpr double kMaxFps = 240;

// `create_sequence`; unknown keys refused.
struct CreateArgs {
    std::string name;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<double> fps;
    friend bool operator==(const CreateArgs&, const CreateArgs&) = default;
};

// `copy_sequence`; unknown keys refused.
struct DuplicateArgs {
    utils::Uuid sequence_id;
    std::string name;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    friend bool operator==(const DuplicateArgs&, const DuplicateArgs&) = default;
};

// AgentToolRejected "a sequence frame is 16 to 16384 pixels a side, got
// {}x{}" outside the limits.
Result<void> check_frame(std::uint32_t width, std::uint32_t height);
// AgentToolRejected "fps must be above 0 and at most 240, got {}".
Result<void> check_fps(double fps);

// {"fps", "height", "name", "opened": true, "sequence_id", "tracks",
// "width"}, compact.
std::string receipt(const types::Sequence& sequence);

// The error result of an error; for a sequence, `sequence-updated` with it
// first, then the receipt.
ToolOutcome answer(platform::AppHandle* app, Result<types::Sequence> outcome);

// The runners.
runtime::Task<ToolOutcome> execute(ToolCall call);
runtime::Task<ToolOutcome> execute_duplicate(ToolCall call);

}  // namespace tavik::commands::agent_tools::sequence_create

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::sequence_create::CreateArgs>
    : tavik::json::Record<tavik::commands::agent_tools::sequence_create::CreateArgs, "CreateArgs",
                          tavik::json::strict> {
    using A = tavik::commands::agent_tools::sequence_create::CreateArgs;
    static constexpr auto fields = std::tuple{
        field<"name">(&A::name),
        field<"width">(&A::width).with_default().skip_if_absent(),
        field<"height">(&A::height).with_default().skip_if_absent(),
        field<"fps">(&A::fps).with_default().skip_if_absent(),
    };
};

template <>
struct tavik::json::Codec<tavik::commands::agent_tools::sequence_create::DuplicateArgs>
    : tavik::json::Record<tavik::commands::agent_tools::sequence_create::DuplicateArgs, "DuplicateArgs",
                          tavik::json::strict> {
    using A = tavik::commands::agent_tools::sequence_create::DuplicateArgs;
    static constexpr auto fields = std::tuple{
        field<"sequence_id">(&A::sequence_id),
        field<"name">(&A::name),
        field<"width">(&A::width).with_default().skip_if_absent(),
        field<"height">(&A::height).with_default().skip_if_absent(),
    };
};

TAVIK_JSON_EXTERN(tavik::commands::agent_tools::sequence_create::CreateArgs);
TAVIK_JSON_EXTERN(tavik::commands::agent_tools::sequence_create::DuplicateArgs);
