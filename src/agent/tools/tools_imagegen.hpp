#pragma once
// The still-image proposal card of `generate_image`: the tool renders
// nothing; it answers a card that the chat shows and that the user starts
// on their ChatGPT plan. A Claude turn gets no card (that subscription
// renders no stills) and a Google plan is refused, both as plain answers
// with "acknowledged" false so the model can tell the user what to choose.

#include <optional>
#include <string>
#include <string_view>

#include "agent/tools/dispatch.hpp"
#include "runtime/runtime.hpp"

namespace tavik::local_agent {
enum class LocalProvider : std::uint8_t;
}

namespace tavik::commands::agent_tools::tools_imagegen {

inline constexpr std::string_view kStillModelName = "gpt-image-2.6-sunburst";
inline constexpr std::string_view kStillRowId = "local:codex:gpt-image-2.6-sunburst";
inline constexpr std::string_view kClaudeRendersNoStills = "a Claude subscription does not render stills";
inline constexpr std::string_view kGeminiRefusal =
    "Gemini subscription access through Antigravity is disabled to protect your Google account: Google's consumer "
    "plans do not support third-party app wrappers. Choose a supported model explicitly; no fallback was run.";
inline constexpr std::string_view kCardMessage =
    "NOTHING RENDERED yet. The still is a card in the chat, waiting for the user to start it themselves. Say what "
    "it will make and that it is theirs to start; do not say you generated anything, and do not call this tool "
    "again for the same still.";

// The card for `prompt` (as given) on the plan of the current provider:
// {"acknowledged":true,"awaiting":"user_accept","message","model","prompt",
// "size" (the given one when the plan offers it, else "auto"),"sizes"}; for
// Claude and Gemini {"acknowledged":false,"error":...}. Sorted keys.
std::string proposal_json(std::string_view prompt, const std::optional<std::string>& size,
                          const std::optional<local_agent::LocalProvider>& current);

// The runner of `generate_image`: "invalid args for generate_image: {}",
// "generate_image: prompt is empty", "generate_image: size must be one of
// {}", else the card for the call's provider. No edit, no file.
runtime::Task<ToolOutcome> run_generate_image(ToolCall call);

}  // namespace tavik::commands::agent_tools::tools_imagegen
