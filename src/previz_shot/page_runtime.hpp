#pragma once
// The script every shot page carries inline to draw its scene: the previz
// page runtime, bundled from src/previz_shot/runtime/ at build time. It
// opens with "/* tavik previz shot runtime, source {hex} */" and leaves the
// page hooks __tavikReady, __timelines and __tavikAudit on the window.

#include <string_view>

namespace tavik::previz_shot {

std::string_view page_runtime();

}  // namespace tavik::previz_shot
