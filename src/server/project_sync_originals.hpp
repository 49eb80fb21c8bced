#pragma once
// Whether a project is synced: the local catalogue holds a Project Sync
// record for it (false when it holds none or cannot be read).

#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::project::project_sync_originals {

bool is_synced(platform::AppHandle& app, const utils::Uuid& project);

}  // namespace tavik::commands::project::project_sync_originals
