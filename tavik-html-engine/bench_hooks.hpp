#pragma once
// Hooks for measuring the engine against the browser itself: a bare
// capture of a composition's page, with nothing decoded or matched.

#include <cstddef>
#include <expected>
#include <string>

#include "tavik-html-engine/composition.hpp"

namespace tavik::html_engine {

// One Page.captureScreenshot of the page as frame requests take it; the
// size of the PNG's base64 text, or the failure.
std::expected<std::size_t, std::string> bare_capture(const Composition& composition, Duration timeout);

}  // namespace tavik::html_engine
