#pragma once
// Keeping the catalogue's Timeline document, the authority of a registered
// project's timeline, in step with the folder. A save records its timeline
// before it writes any file, so the stamp written beside the files names
// that revision; a project state that became the truth without a save
// producing it (a folder another catalogue saved later, a media relink, a
// bin change) is recorded with the caller's reason and no edits.
//
//   co_await persist_timeline_authority_before_materialization(plan, snapshot, catalog, state, token, id);
//   …write the files…
//   co_await persist_reloaded_timeline_authority(catalog, project,
//                                                "workspace-saved-by-another-catalog", id);

#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::state {
class LocalProjectCatalog;
}
namespace tavik::state::app {
class AppState;
}
namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::project {

struct ProjectSaveToken;
struct TimelinePersistence;

inline constexpr std::string_view SAVE_TIMELINE_REASON = "timeline-snapshot-updated";

// Commits the save's timeline `plan`, the media of the saved `snapshot` and
// the project settings (with a copy of the window's live project and the
// token's portable edits) as one catalogue transaction, then takes the
// token's entries out of the window's timeline journal. The assets go in the
// same commit as the timeline that names them: a kill after it never leaves
// clips pointing at media the catalogue does not know.
// Entries recorded after the token was captured stay; a failed commit
// acknowledges nothing. Locks are held only to copy and to acknowledge.
runtime::Task<Result<void>> persist_timeline_authority_before_materialization(
    TimelinePersistence plan, const types::ProjectState& snapshot, const state::LocalProjectCatalog& catalog,
    state::app::AppState& state, const ProjectSaveToken& token, types::project_model::ProjectId project_id);

// Commits `project`'s timeline and assets with no edits and the caller's
// `reason`; nothing is written for an unregistered project or an unchanged
// timeline.
runtime::Task<Result<void>> persist_reloaded_timeline_authority(const state::LocalProjectCatalog& catalog,
                                                                const types::ProjectState& project,
                                                                std::string reason,
                                                                types::project_model::ProjectId project_id);

}  // namespace tavik::commands::project
