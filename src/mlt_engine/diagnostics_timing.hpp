#pragma once
// The summary of one timing window of the diagnostics registry.

#include <cstdint>
#include <span>

#include "mlt_engine/diagnostics.hpp"

namespace tavik::mlt_engine {

// The summary of a window given oldest first: the last sample, the samples
// ranked ceil(n × 0.5) and ceil(n × 0.95), the largest; `count` is the
// all-time count.
MltTimingSummary summarize_timing(std::span<const double> window, std::uint64_t count);

}  // namespace tavik::mlt_engine
