#include "persistence/sync/project_sync_media_derivatives.hpp"

namespace tavik::commands::project {

void reconnect_synced_derivatives(types::ProjectState&) {}

}  // namespace tavik::commands::project
