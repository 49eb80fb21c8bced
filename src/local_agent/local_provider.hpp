#pragma once
// The local agent programs the app can drive, as the page and the agent
// commands name them.

#include <cstdint>

#include "utils/json/json.hpp"

namespace tavik::local_agent {

enum class LocalProvider : std::uint8_t { Claude = 0, Codex = 1, Gemini = 2 };

}  // namespace tavik::local_agent

namespace tavik::json {
template <>
struct Codec<local_agent::LocalProvider> : Enum<local_agent::LocalProvider, "LocalProvider"> {
    using P = local_agent::LocalProvider;
    static constexpr auto variants =
        names<P>({{P::Claude, "claude"}, {P::Codex, "codex"}, {P::Gemini, "gemini"}});
};
}  // namespace tavik::json
