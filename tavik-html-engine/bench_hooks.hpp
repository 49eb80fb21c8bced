#pragma once
// Hooks for measuring the engine against the browser itself: a bare
// capture of a composition's page, with nothing decoded or matched.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>

#include "tavik-html-engine/composition.hpp"

namespace tavik::html_engine {

// One Page.captureScreenshot of the page as frame requests take it; the
// size of the PNG's base64 text, or the failure.
std::expected<std::size_t, std::string> bare_capture(const Composition& composition, Duration timeout);

// The base64 text of one such capture, for timing its decoding alone.
std::expected<std::string, std::string> capture_text(const Composition& composition, Duration timeout);

// The least a frame at `time` asks of the browser: the page's CSS
// animations moved to `time` by one evaluation, then one capture; the size
// of the capture's base64 text, or the failure. The strip, the frame script
// and decoding are left out.
std::expected<std::size_t, std::string> bare_seek_capture(const Composition& composition, double time,
                                                          Duration timeout);

// The browser's whole share of a frame request: the engine's frame script
// for `time` (the page drawn and the strip painted) by one evaluation, then
// one capture, nothing decoded; the size of the capture's text, or the
// failure. What a frame adds over this is the engine's own.
std::expected<std::size_t, std::string> bare_frame_script_capture(const Composition& composition, double time,
                                                                  std::uint32_t id, Duration timeout);

}  // namespace tavik::html_engine
