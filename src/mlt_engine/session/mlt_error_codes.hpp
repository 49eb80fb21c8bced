#pragma once
// How the sessions read an MLT error: its camel-case code with its
// retryable flag, and whether it is one of the cancellation kinds that are
// recorded as cancelled rather than failed.

#include <string_view>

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

}  // namespace tavik::mlt_engine::session
