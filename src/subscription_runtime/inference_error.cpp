#include "subscription_runtime/inference_error.hpp"

namespace tavik::subscription_runtime {

std::string InferenceError::message() const {
    switch (kind) {
    case Kind::RequestUnverified: return "The server's subscription request could not be verified.";
    case Kind::InvalidReply: return "The subscription provider returned an invalid reply.";
    case Kind::ReconnectAccount: return "Reconnect the selected ChatGPT account.";
    case Kind::RateLimited: return "The provider is limiting requests. Try again later.";
    case Kind::HttpRejected: return "The provider rejected this request (HTTP " + std::to_string(status) + ").";
    case Kind::Interrupted: return "The subscription request was interrupted. It was not retried.";
    case Kind::RequestCancelled: return "The subscription request was cancelled.";
    case Kind::BudgetReached: return "The server's turn time budget was reached.";
    case Kind::Stream: return std::string(stream_error_message(stream));
    }
    return "The subscription provider returned an invalid reply.";
}

}  // namespace tavik::subscription_runtime
