#pragma once
// The closed list of built-in agent tools the executor serves. It holds
// names only: argument records, runners and results live with the tool
// families. Built on first use and never changed afterwards.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace tavik::commands::agent_tools {

struct AgentToolDefinition {
    std::string_view name;
};

inline constexpr std::size_t kBuiltinToolCount = 115;

// The built-in names in their fixed table order.
extern const std::array<std::string_view, kBuiltinToolCount> kBuiltinToolNames;

class AgentToolRegistry {
public:
    // The shared registry, built by the first caller (others wait for it).
    static const AgentToolRegistry& global();

    // The definition registered under exactly `name` (byte for byte, no
    // trimming, no alias), or null.
    const AgentToolDefinition* get(std::string_view name) const;

    std::size_t size() const { return tools_.size(); }

private:
    AgentToolRegistry();

    // Seeded at random per process, so no caller can come to rely on an
    // iteration order.
    struct SeededHash {
        std::uint64_t seed = 0;
        std::size_t operator()(std::string_view text) const;
    };

    std::unordered_map<std::string_view, AgentToolDefinition, SeededHash> tools_;
};

}  // namespace tavik::commands::agent_tools
