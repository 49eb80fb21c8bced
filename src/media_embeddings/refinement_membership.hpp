#pragma once
// Whether a refinement request still describes what a window shows: the
// scope names the project (its id and the creation time of its document),
// so a receipt computed for one project is never applied in another that
// happens to list media with the same ids.

#include <filesystem>

#include "media_embeddings/refinement_contract.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state::app {
class AppState;
}

namespace tavik::media_embeddings::refinement_membership {

// The scope of the window's project: its id as a hyphenated lower-case UUID
// (none when no project id is set) and its document's creation time in
// RFC 3339 with the offset written "+00:00" and the fraction in 3, 6 or 9
// digits when it is not zero. Each lock is held only to copy its value.
tavik::runtime::Task<refinement_contract::Scope> scope(state::app::AppState& session);

// Whether `request` still describes the window's project: the same scope
// before and after the check, and every candidate a listed, online media
// item in the bin (or, for a workspace project, in its media index, under
// its root) whose file still has the ranked identity key and whose
// checkpoint still selects the ranked generation. The file checks run on a
// blocking thread, with no lock held.
tavik::runtime::Task<bool> current(std::filesystem::path checkpoint_folder, state::app::AppState& session,
                                   refinement_contract::Request request);

}  // namespace tavik::media_embeddings::refinement_membership
