#pragma once
// Two small answers of the product server: the proposed name of a node
// (/v0/naming/node) and a synced project's timeline sequence clocks (the
// document's revision and one counter per sequence).

#include <cstdint>
#include <expected>
#include <map>
#include <string>

#include "runtime/runtime.hpp"
#include "server/server_error.hpp"
#include "utils/json/json.hpp"

namespace tavik::server {

struct NodeNameResponse {
    std::string name;
    friend bool operator==(const NodeNameResponse&, const NodeNameResponse&) = default;
};

struct TimelineSequenceClocks {
    std::uint64_t revision = 0;
    std::map<std::string, std::uint64_t> sequences;  // by sequence id
    friend bool operator==(const TimelineSequenceClocks&, const TimelineSequenceClocks&) = default;
};

class TavikServerClient;

// POST /v0/naming/node once (30 s, the effective bearer): the proposed name.
// 401 is Unauthorized and nothing is retried.
runtime::Task<std::expected<std::string, ServerError>> suggest_node_name(const TavikServerClient& client,
                                                                         std::string prompt, std::string lang);

}  // namespace tavik::server

template <>
struct tavik::json::Codec<tavik::server::NodeNameResponse>
    : tavik::json::Record<tavik::server::NodeNameResponse, "NodeNameResponse"> {
    using N = tavik::server::NodeNameResponse;
    static constexpr auto fields = std::tuple{field<"name">(&N::name)};
};

template <>
struct tavik::json::Codec<tavik::server::TimelineSequenceClocks>
    : tavik::json::Record<tavik::server::TimelineSequenceClocks, "TimelineSequenceClocks"> {
    using T = tavik::server::TimelineSequenceClocks;
    static constexpr auto fields = std::tuple{field<"revision">(&T::revision), field<"sequences">(&T::sequences)};
};

// Compiled once, in node_names.cpp.
TAVIK_JSON_EXTERN(tavik::server::NodeNameResponse);
TAVIK_JSON_EXTERN(tavik::server::TimelineSequenceClocks);
