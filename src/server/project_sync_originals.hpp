#pragma once
// Whether a project's originals (its media files) are already synced to the
// product server. The media transfer of synced projects is not part of this
// build, so no project's originals are synced yet.

#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::project::project_sync_originals {

bool is_synced(platform::AppHandle& app, const utils::Uuid& project);

}  // namespace tavik::commands::project::project_sync_originals
