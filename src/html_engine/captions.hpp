#pragma once
// What the caption and title pages share with the font code.

#include "html_engine/host.hpp"

namespace tavik::html_engine {

// Waits (30 s at most) for the page's window.__tavikFontsReady; true only
// when it resolved to true. A failure is logged.
bool wait_for_fonts(Composition& composition);

}  // namespace tavik::html_engine
