#pragma once
// The still-image proposal card of `generate_image`: the tool renders
// nothing; it answers a card that the chat shows and that the user starts
// on their ChatGPT plan. A Claude turn gets no card (that subscription
// renders no stills) and a Google plan is refused, both as plain answers
// with "acknowledged" false so the model can tell the user what to choose.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tools/dispatch.hpp"
#include "agent/tools/still_for_page.hpp"
#include "base/error.hpp"
#include "local_agent/image_route.hpp"
#include "runtime/runtime.hpp"

namespace tavik::local_agent {
enum class LocalProvider : std::uint8_t;
}

namespace tavik::state::app {
class AppState;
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

inline constexpr std::size_t kMaxStillReferences = 16;
// Which subscription renders a still: a "local:" model id names it (Claude
// renders none, an unknown word names no subscription), else the current
// provider, none meaning ChatGPT. The refusal's inner text otherwise.
std::expected<local_agent::LocalProvider, std::string> still_provider(
    const std::optional<std::string>& model, const std::optional<local_agent::LocalProvider>& current);

// Writes the picture into the project's chat-media folder as
// "image-{UTC %Y%m%d-%H%M%S}-{8 hex of a new UUID}.{extension}" under the
// project's lifecycle lock; its path, or AgentToolRejected.
runtime::Task<Result<std::string>> store_in_chat_media(std::shared_ptr<state::app::AppState> state,
                                                       std::vector<unsigned char> bytes, std::string extension);

// The work behind `agent_generate_image`: the provider, reference, size and
// prompt checks, the project folder, the render, the stored PNG and its
// pixel size: {"height","model","path","revised_prompt","shown_to_user",
// "width"} as JSON text. Failures are AgentToolRejected "generate_image: …"
// (the project folder's own refusal passed on as it is).
runtime::Task<Result<std::string>> generate_image(std::shared_ptr<state::app::AppState> state, std::string prompt,
                                                  std::optional<std::string> size, std::optional<std::string> model,
                                                  std::optional<std::vector<std::string>> references,
                                                  std::optional<local_agent::LocalProvider> current,
                                                  StillRenderer render);

}  // namespace tavik::commands::agent_tools::tools_imagegen
