#pragma once
// The application's side of the offscreen HTML engine (tavik-html-engine):
// the two conversions every host module shares. The engine itself (one
// headless Chromium per process, its compositions) is started by the host's
// installation; until then every engine call answers NotInitialized.

#include <chrono>
#include <filesystem>
#include <string>

#include "html_composition/frames.hpp"
#include "tavik-html-engine/composition.hpp"

namespace tavik::html_engine {

// NotInitialized → "the HTML engine is not running"; FrameTimedOut → the
// paint time-out of `timeout` in whole milliseconds; anything else → the
// engine error's text.
html_composition_frames::FrameRenderError engine_error(const EngineError& error, std::chrono::nanoseconds timeout);

// The URL an engine page document is opened on: "file:///" followed by the
// canonical path (the path as given when it cannot be canonicalised), so an
// absolute path gives four slashes after "file:". Not percent-encoded
// beyond the three characters that would end the path ("%", "?", "#") and
// control characters; bytes that are not UTF-8 are replaced.
std::string file_url(const std::filesystem::path& path);

}  // namespace tavik::html_engine
