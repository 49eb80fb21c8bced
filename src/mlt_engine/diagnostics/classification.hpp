#pragma once
// How an MLT failure reads in the diagnostics and on the page: a stable
// camel-case code with a retry hint, which failures count as cancellations,
// and finishing an operation's observation with the right outcome. Also the
// switch of the playback stage trace.

#include <expected>
#include <string_view>

#include "mlt_engine/diagnostics.hpp"
#include "tavik-mlt/mlt_error.hpp"

namespace tavik::mlt_engine::diagnostics::classification {

struct MltErrorClassification {
    std::string_view code;
    bool retryable = false;
};

// A pure function of the error.
MltErrorClassification mlt_error_classification(const mlt::MltError& error);

// Warp analysis, audio analysis and export cancelled, and a render aborted
// by its caller: the operation was given up, it did not fail.
bool is_cancelled_operation(const mlt::MltError& error);

// Records the outcome and marks the observation finished, so its drop
// records nothing more: succeeded; cancelled for the kinds above; otherwise
// failed with the classified code, its retry hint, not fatal, and the
// error's text.
void finish_mlt_observation(MltOperationObservation& observation, const mlt::MltError* error);

template <typename T>
void finish_mlt_observation(MltOperationObservation& observation, const std::expected<T, mlt::MltError>& result) {
    finish_mlt_observation(observation, result ? nullptr : &result.error());
}

// TAVIK_PLAYBACK_STAGE_DIAG is exactly "1", read once per process.
bool playback_stage_diag_enabled();

// The printable kind names are `display_name` of the diagnostics registry.

}  // namespace tavik::mlt_engine::diagnostics::classification
