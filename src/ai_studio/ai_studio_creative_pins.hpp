#pragma once
// Where a project keeps its Creative Asset pin map, and the check every pin
// map command makes first: the project the page believes open is still the
// one open in the window. The cleanup reads the same file to keep pinned
// media (media_cleanup.hpp).

#include <filesystem>
#include <system_error>

#include "base/error.hpp"

namespace tavik::commands::ai_studio_creative_pins {

// `root/.tavik/ai-studio/creative-asset-pins.json`; only appended.
std::filesystem::path pins_file_for_root(const std::filesystem::path& root);

// The canonical active root when both roots resolve to the same folder (a
// link or a trailing "/." in either is fine); EditRejected "project changed
// while pinning a Creative Asset reference" when they differ; Io when either
// cannot be resolved (a folder that is gone).
Result<std::filesystem::path> canonical_active_root(const std::filesystem::path& active_root,
                                                    const std::filesystem::path& expected_root);

// An I/O failure as the application error: Io with the error's text.
TavikError io_error(const std::error_code& ec);

}  // namespace tavik::commands::ai_studio_creative_pins
