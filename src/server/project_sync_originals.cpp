#include "server/project_sync_originals.hpp"

namespace tavik::commands::project::project_sync_originals {

bool is_synced(platform::AppHandle& /*app*/, const utils::Uuid& /*project*/) { return false; }

}  // namespace tavik::commands::project::project_sync_originals
