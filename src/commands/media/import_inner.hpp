#pragma once
// Importing files into the media bin of the window's open project, for code
// that has already placed them (the reference mode of the project folder's
// import).

#include <optional>
#include <string>
#include <vector>

#include "error.hpp"
#include "runtime/runtime.hpp"
#include "types/project_dir.hpp"
#include "types/media.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media {

// The media items made for `paths`, in order. The media bin's own import
// is not part of this build yet: Internal "media import is not built yet".
runtime::Task<Result<std::vector<types::MediaItem>>> import_media_inner(
    platform::AppHandle& app, state::app::AppState& state, std::vector<std::string> paths,
    std::optional<std::string> project_root, std::optional<utils::Uuid> target_bin,
    std::optional<types::ImportMode> mode);

}  // namespace tavik::commands::media
