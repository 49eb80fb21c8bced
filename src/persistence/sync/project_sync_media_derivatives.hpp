#pragma once
// The smaller stand-ins (posters, proxy videos) that project sync keeps in
// the workspace for media whose originals stay on another device.

namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::project {

// Meant to relink offline media items to the synced derivatives on disk.
// Project sync keeps none yet, so nothing changes.
void reconnect_synced_derivatives(types::ProjectState& project);

}  // namespace tavik::commands::project
