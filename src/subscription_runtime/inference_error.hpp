#pragma once
// The one error of every request made to the provider on behalf of an
// account, and of the credentials those requests carry. Fixed English
// messages: the provider's own error text never reaches the user.

#include <cstdint>
#include <string>

#include "subscription_runtime/stream_error.hpp"

namespace tavik::subscription_runtime {

struct InferenceError {
    enum class Kind : std::uint8_t {
        RequestUnverified = 0,
        InvalidReply = 1,
        ReconnectAccount = 2,
        RateLimited = 3,
        HttpRejected = 4,
        Interrupted = 5,
        RequestCancelled = 6,
        BudgetReached = 7,
        Stream = 8,
    };
    Kind kind = Kind::InvalidReply;
    std::uint16_t status = 0;  // HttpRejected only
    StreamError stream = StreamError::InvalidStream;  // Stream only

    static InferenceError of(Kind kind) { return InferenceError{kind, 0, StreamError::InvalidStream}; }
    static InferenceError from(StreamError error) { return InferenceError{Kind::Stream, 0, error}; }

    std::string message() const;
    friend bool operator==(const InferenceError&, const InferenceError&) = default;
};

}  // namespace tavik::subscription_runtime
