#pragma once
// The fast attempt as the MLT scrub path calls it: from the path's context
// to the draft follower (reverse playback) or the exact decode.
//
//   services.fast_attempt = [](const mlt_path::MltPathContext& c) { return try_present_fast_scrub(c); };

#include "preview/monitors/program/mlt_path.hpp"
#include "preview/monitors/program/scrub_fast.hpp"

namespace tavik::commands::metal_preview::program::scrub_fast {

// The eligibility input of a Program scrub input.
ScrubInputView scrub_input_view(const mlt_path::FrameCacheKeyInput& input);
// The decode request of a Program scrub input (see the view's form).
std::optional<DecodeRequest> decode_request(const mlt_path::FrameCacheKeyInput& input, bool proxy_mode);

// The attempt's values of a request; they borrow from `context`.
FastScrubAttempt fast_scrub_attempt(const mlt_path::MltPathContext& context);
// The application's services for a request; none without its states.
std::optional<FastAttemptServices> app_fast_attempt_services(const mlt_path::MltPathContext& context);

// `context` must outlive the returned task.
runtime::Task<Result<FastOutcome>> try_present_fast_scrub(const mlt_path::MltPathContext& context);

}  // namespace tavik::commands::metal_preview::program::scrub_fast
