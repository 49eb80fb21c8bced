#pragma once
// How the sessions read an MLT error: its camel-case code with its
// retryable flag, and whether it is one of the cancellation kinds that are
// recorded as cancelled rather than failed.

#include <expected>
#include <string_view>

#include "mlt_engine/diagnostics.hpp"
#include "tavik-mlt/src/error.hpp"

namespace tavik::mlt_engine::session {

struct MltErrorCode {
    std::string_view code;
    bool retryable = false;
};

MltErrorCode classify_mlt_error(const mlt::MltError& error);

// Warp analysis cancelled, audio analysis cancelled, export cancelled. A
// render aborted through its cancel flag is not one: the session answers
// that as `Cancelled` itself where it means to.
bool is_cancellation_kind(const mlt::MltError& error);

// Records how an MLT operation ended: ok; cancelled, without code or
// message, for the cancellation kinds and a render aborted by its caller;
// otherwise failed with the error's code, retryable flag and text (never
// fatal).
void finish_mlt_observation(MltOperationObservation observation, const std::expected<void, mlt::MltError>& result);

}  // namespace tavik::mlt_engine::session
