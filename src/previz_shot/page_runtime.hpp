#pragma once
// The script every shot page carries inline to draw its scene. Until the
// drawing runtime ships, the page says so: its readiness promise rejects,
// so a renderer waiting on it fails with that message instead of capturing
// empty frames.

#include <string_view>

namespace tavik::previz_shot {

std::string_view page_runtime();

}  // namespace tavik::previz_shot
