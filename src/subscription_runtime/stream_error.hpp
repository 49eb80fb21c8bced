#pragma once
// Why a provider's response stream was refused. The inference error
// carries one of these and shows its message unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::subscription_runtime {

enum class StreamError : std::uint8_t {
    InvalidStream,
    EventTooLarge,
    EndedEarly,
    Unfinished,
    PlanLimitReached,
    PlanSharingUnavailable,
    ResponseRejected,
};
std::string_view stream_error_message(StreamError error);

// The error a provider's error code stands for; the two plan codes are the
// only ones told apart, the rest (and no code) is a plain rejection.
StreamError provider_error(const std::optional<std::string>& code);

}  // namespace tavik::subscription_runtime
