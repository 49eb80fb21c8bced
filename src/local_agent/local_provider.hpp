#pragma once
// The local agent programs the app can drive, as the page and the agent
// commands name them, the models they offer, and what one driver run of a
// chat turn gives back.
//
// A provider reads from its name as a JSON string, or from an object whose
// only member is that name with the value null (the form older pages and
// stored records use); it is always written as the string.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/json/json.hpp"

namespace tavik::local_agent {

enum class LocalProvider : std::uint8_t { Claude = 0, Codex = 1, Gemini = 2 };

// The provider's turn folder and resume-id key name: "claude", "codex",
// "agy" (the Antigravity program stands for gemini).
std::string_view folder_name(LocalProvider provider);

// Every gemini operation (run, list, install, sign in, look) fails with
// this and does nothing else.
inline constexpr std::string_view kGeminiRefusal =
    "Gemini subscription access through Antigravity is disabled to protect your Google account: Google's consumer "
    "plans do not support third-party app wrappers. Choose a supported model explicitly; no fallback was run.";

// A chat request's model id read as a local binding.
struct LocalModelId {
    LocalProvider provider;
    // The part after "<provider>:", none when absent or empty; a view into
    // the id that was read.
    std::optional<std::string_view> model;
    friend bool operator==(const LocalModelId&, const LocalModelId&) = default;
};

// "local:<provider>" or "local:<provider>:<model>" with exactly one of
// claude, codex, gemini (case-sensitive); only the first ':' after the
// provider splits. None for anything else.
std::optional<LocalModelId> parse_model_id(std::string_view model_id);

// One model of a local agent, as listed to the page.
struct LocalModel {
    std::string id;
    std::string label;
    std::string description;
    bool is_default = false;
    std::vector<std::string> effort_levels;
    std::optional<std::string> default_effort;
    friend bool operator==(const LocalModel&, const LocalModel&) = default;
};

// One driver run: the assistant text as streamed, the agent's own
// conversation id to resume with, and the error of a run that ended badly
// after it got going ("cancelled" when the user stopped it).
struct TurnOutcome {
    std::string text;
    std::optional<std::string> session_id;
    std::optional<std::string> error;
    friend bool operator==(const TurnOutcome&, const TurnOutcome&) = default;
};

}  // namespace tavik::local_agent

namespace tavik::json {
template <>
struct Codec<local_agent::LocalProvider> : Enum<local_agent::LocalProvider, "LocalProvider"> {
    using P = local_agent::LocalProvider;
    static constexpr auto variants =
        names<P>({{P::Claude, "claude"}, {P::Codex, "codex"}, {P::Gemini, "gemini"}});
};

template <>
struct Codec<local_agent::LocalModel> : Record<local_agent::LocalModel, "LocalModel"> {
    using T = local_agent::LocalModel;
    static constexpr auto fields = std::tuple{
        field<"id">(&T::id),
        field<"label">(&T::label),
        field<"description">(&T::description),
        field<"is_default">(&T::is_default),
        field<"effort_levels">(&T::effort_levels),
        field<"default_effort">(&T::default_effort),
    };
};
}  // namespace tavik::json

// Compiled once, in local_provider.cpp.
TAVIK_JSON_EXTERN(tavik::local_agent::LocalModel);
