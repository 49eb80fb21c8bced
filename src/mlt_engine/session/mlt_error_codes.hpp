#pragma once
// How the sessions read an MLT error: its camel-case code with its
// retryable flag (the diagnostics' classification), and whether it is one
// of the cancellation kinds that are recorded as cancelled rather than
// failed.

#include "mlt_engine/diagnostics/classification.hpp"
#include "tavik-mlt/mlt_error.hpp"

namespace tavik::mlt_engine::session {

using MltErrorCode = diagnostics::classification::MltErrorClassification;

inline MltErrorCode classify_mlt_error(const mlt::MltError& error) {
    return diagnostics::classification::mlt_error_classification(error);
}

// Warp analysis cancelled, audio analysis cancelled, export cancelled. A
// render aborted through its cancel flag is not one: the session answers
// that as `Cancelled` itself where it means to.
inline bool is_cancellation_kind(const mlt::MltError& error) {
    namespace k = mlt::mlt_error_kind;
    return error.is<k::WarpAnalysisCancelled>() || error.is<k::AudioAnalysisCancelled>() ||
           error.is<k::ExportCancelled>();
}

}  // namespace tavik::mlt_engine::session
