#pragma once
// Extraction: a previz shot turned into ordinary project media. The scene is
// read, its shot page built into the per-user cache, rendered on the
// blocking pool into a file of the project folder (a PNG still, or an MP4
// of one camera or of a cut list) and imported into the media bin, where
// it edits like any other clip. Every extraction has its own id, so two
// running side by side never touch each other's files.

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "base/error.hpp"
#include "commands/previz_extract/extraction_request.hpp"
#include "previz_scene/camera.hpp"
#include "runtime/runtime.hpp"
#include "types/media.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::previz_extract {

// Picks the camera to shoot from the scene's cameras (frame and range only).
using CameraChooser = std::function<Result<previz_scene::Camera>(const std::vector<previz_scene::Camera>&)>;

// The first camera whose id is `camera_id`, byte for byte; else
// EditRejected "the selected camera no longer exists".
CameraChooser camera_with_id(std::string camera_id);

// The imported media item. The page file is gone when this returns, and on
// failure no hidden render file is left in the project; a rendered file
// whose import failed stays in the project folder.
runtime::Task<Result<types::MediaItem>> extract_scene(platform::AppHandle& app,
                                                      std::shared_ptr<state::app::AppState> state,
                                                      std::filesystem::path scene_folder,
                                                      ExtractionSelection selection, CameraChooser chooser);

}  // namespace tavik::commands::previz_extract
