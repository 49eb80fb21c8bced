#pragma once
// The provider-side conversation of one agent turn on a subscription: what
// the next request sends as its input, the tools it offers, and the calls
// the model made that still await their outputs.
//
// The tool protocol is held in both directions. The model may call only a
// tool that was offered, in the offered namespace, once per call id, and
// only as a plain synchronous call; a response that breaks this is refused
// whole. The caller must answer the calls in the order they were made and
// all of them before the next request, so the provider always sees every
// call followed by its output. A failed operation changes nothing.

#include <cstdint>
#include <deque>
#include <expected>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "subscription_runtime/response_stream.hpp"

namespace tavik::subscription_runtime {

enum class ConversationError : std::uint8_t { ToolContract, InvalidCall, OutOfOrder };
std::string_view conversation_error_message(ConversationError error);

struct FunctionCall {
    std::string call_id;
    std::string name;
    nlohmann::json arguments;  // an object
};

class Conversation {
public:
    static std::expected<Conversation, ConversationError> create(std::vector<nlohmann::json> input,
                                                                  std::string namespace_name,
                                                                  std::vector<nlohmann::json> tools);

    // Empty, or the one namespace holding the offered functions.
    std::vector<nlohmann::json> tools() const;
    std::expected<std::vector<FunctionCall>, ConversationError> accept(CompletedResponse response);
    std::expected<void, ConversationError> finish_call(std::string_view call_id, nlohmann::json output);
    // Answers every pending call with `message`.
    void cancel_pending(std::string_view message);
    // Appends {"role":"user","content":content}; OutOfOrder while a call
    // still awaits its output.
    std::expected<void, ConversationError> append_user(nlohmann::json content);

    const std::vector<nlohmann::json>& input() const { return input_; }
    const std::deque<std::string>& pending() const { return pending_; }

private:
    Conversation() = default;
    void append_output(std::string call_id, nlohmann::json output);

    std::vector<nlohmann::json> input_;
    std::string namespace_;
    std::vector<nlohmann::json> tools_;
    std::deque<std::string> pending_;
    std::set<std::string> tool_names_;
    std::set<std::string> seen_calls_;
};

}  // namespace tavik::subscription_runtime
