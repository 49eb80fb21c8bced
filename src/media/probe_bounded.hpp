#pragma once
// The media probe for asynchronous callers that must not wait on a stuck
// file: bounded in time, on the blocking pool.

#include <chrono>
#include <cstddef>
#include <filesystem>

#include "media/probe.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::media {

// The foreground probe of `path` on `runtime`, given up after `bound` (the
// probe itself runs on and its answer is dropped). Only the media info is
// kept: orientation and colour come back empty. MediaProbe "MLT media probe
// timed out",
// Internal "MLT probe task failed: {failure}", or the probe's own failure.
// Logs nothing.
runtime::Task<Result<ProbedMedia>> probe_media_silent_bounded(mlt::MltRuntime runtime, std::chrono::milliseconds bound,
                                                              std::filesystem::path path);

// How many of those probes are still running, the given-up ones included: a
// caller about to remove the probed files or close the engine waits for
// none to be left, since a given-up probe keeps reading its file.
std::size_t bounded_probes_running();

}  // namespace tavik::commands::media
