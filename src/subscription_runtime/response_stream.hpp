#pragma once
// The provider's streamed answer to one inference round, read as it comes
// off the network: an event stream of JSON documents that announces the
// response, streams text deltas, reports each finished output item and
// completes exactly once.
//
// The reader is strict because what it returns becomes the agent's turn: a
// response that names two ids, completes twice, reports an item it never
// finishes or leaves a gap between items is refused whole rather than
// guessed at. Memory is bounded for a misbehaving provider: 1 MiB per event
// (counted from the previous blank line through the one that ends it), 128
// items below index 128, 4 MiB of items in all. Each byte is looked at
// once; only complete events are parsed as JSON.
//
// No I/O, no clock, one task at a time: the transport feeds it chunk by
// chunk and calls `finish` when the body ends. A failure is final.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "subscription_runtime/stream_error.hpp"

namespace tavik::subscription_runtime {

struct CompletedResponse {
    std::string id;
    std::vector<nlohmann::json> output;
    std::optional<std::string> model;
    std::optional<nlohmann::json> usage;
};

struct TextDelta {
    std::string text;
    friend bool operator==(const TextDelta&, const TextDelta&) = default;
};
using StreamEvent = std::variant<TextDelta>;

class ResponseStream {
public:
    static constexpr std::uint64_t kMaxEventBytes = 1u << 20;
    static constexpr std::uint64_t kMaxOutputIndex = 127;
    static constexpr std::uint64_t kMaxItemBytes = 4u << 20;

    // The events this chunk completed, in order; after a failure, that
    // failure again without reading the chunk.
    std::expected<std::vector<StreamEvent>, StreamError> feed(std::string_view chunk);
    std::expected<CompletedResponse, StreamError> finish() &&;

private:
    std::expected<void, StreamError> end_line(std::vector<nlohmann::json>& decoded);
    std::expected<void, StreamError> end_event(std::vector<nlohmann::json>& decoded);
    std::expected<void, StreamError> apply(const nlohmann::json& document, std::vector<StreamEvent>& events);
    std::expected<void, StreamError> store_item(const nlohmann::json& document);
    std::expected<void, StreamError> complete(const nlohmann::json& document);

    // The line and event layer.
    std::string line_;
    std::string data_;
    std::optional<std::string> event_;
    std::uint64_t event_bytes_ = 0;
    bool after_cr_ = false;

    std::optional<CompletedResponse> completed_;
    std::optional<std::string> response_id_;
    std::map<std::uint64_t, nlohmann::json> items_;
    std::uint64_t item_bytes_ = 0;
    std::optional<StreamError> failure_;
};

}  // namespace tavik::subscription_runtime
