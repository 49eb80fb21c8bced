#pragma once
// The window-state service's records: where each window was, so that it
// comes back there at the next launch. One JSON object keyed by window label
// in ".window-state.json" in the configuration folder; the window clamp
// reads the same file. Sizes and positions are physical pixels.
//
// Two windows are never tracked ("dev-qa", "web-search-tiktok"), and a
// window's visibility is recorded but never restored: the application shows
// each window when it needs it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavik::platform::window_state {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

struct WindowStateEntry {
    std::uint32_t width = 0;   // inner size
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    // Where the window was before it was last maximised or made full screen.
    std::int32_t prev_x = 0;
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = false;
    bool decorated = true;
    bool fullscreen = false;
    friend bool operator==(const WindowStateEntry&, const WindowStateEntry&) = default;
};

using WindowStates = std::map<std::string, WindowStateEntry>;

// Whether the service saves and restores the window of `label`.
bool tracks_window(std::string_view label);

// ".window-state.json" in the configuration folder.
Result<std::filesystem::path> state_file();

// The records in `file`. A missing file holds none; a file that cannot be
// read or is not such an object (or larger than any real one) counts as
// holding none, with a warning: a bad file never keeps a window from opening.
WindowStates load(const std::filesystem::path& file);

// Writes `states` (pretty, atomically), leaving out untracked windows.
Result<void> save(const std::filesystem::path& file, const WindowStates& states);

// The entry to restore for `label`: none for an untracked window or one
// without a record, or a record whose size is 0.
std::optional<WindowStateEntry> entry_to_restore(const WindowStates& states, std::string_view label);

}  // namespace tavik::platform::window_state
