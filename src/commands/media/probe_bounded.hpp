#pragma once
// The media probe for asynchronous callers that must not wait on a stuck
// file: bounded in time, on the blocking pool.

#include <chrono>
#include <filesystem>

#include "commands/media/probe.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::media {

// The probe of `path` on the installed runtime, given up after `bound` (the
// probe itself runs on and its answer is dropped): "MLT probe runtime is not
// installed", "MLT media probe timed out", "MLT probe task failed: {error}",
// or the probe's own failure.
runtime::Task<Result<ProbedMedia>> probe_media_silent_bounded(std::chrono::milliseconds bound,
                                                              std::filesystem::path path);

}  // namespace tavik::commands::media
