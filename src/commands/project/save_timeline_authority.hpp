#pragma once
// Keeping the catalogue's Timeline document, the authority of a registered
// project's timeline, in step with a project state that became the truth
// without a save producing it: a folder another catalogue saved later, a
// media relink, a bin change.
//
//   co_await persist_reloaded_timeline_authority(catalog, project,
//                                                "workspace-saved-by-another-catalog", id);

#include <string>

#include "error.hpp"
#include "runtime/runtime.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::state {
class LocalProjectCatalog;
}
namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::project {

// Commits `project`'s timeline and assets with no edits and the caller's
// `reason`; nothing is written for an unregistered project or an unchanged
// timeline.
runtime::Task<Result<void>> persist_reloaded_timeline_authority(const state::LocalProjectCatalog& catalog,
                                                                const types::ProjectState& project,
                                                                std::string reason,
                                                                types::project_model::ProjectId project_id);

}  // namespace tavik::commands::project
