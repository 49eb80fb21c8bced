#pragma once
// The MLT runtime that media probes use from code without application
// state: installed once at start-up, never replaced.

#include <optional>

#include "tavik-mlt/src/runtime.hpp"

namespace tavik::commands::media {

// Keeps a handle of `runtime` for probes; a later call changes nothing.
void install_probe_runtime(const mlt::MltRuntime& runtime);

// The installed runtime, or none before start-up installed it.
std::optional<mlt::MltRuntime> probe_runtime();

}  // namespace tavik::commands::media
