#pragma once
// The save token: a fingerprint of a project's content taken with the save's
// frozen copy, and the timeline-journal entries of that moment. Comparing it
// with the live project after the files are written tells whether an edit
// arrived during the save, in which case the project stays unsaved.
//
//   auto token = ProjectSaveToken::capture_with_edits(domain, snapshot);
//   …write the files…
//   bool clean = *ProjectSaveToken::matches(*token, live_project);

#include <array>
#include <cstdint>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "state/timeline_action.hpp"

namespace tavik::state::app {
class ProjectDomain;
}
namespace tavik::types {
struct ProjectState;
}

namespace tavik::commands::project {

struct ProjectSaveToken {
    // The journal's entries when the token was taken; empty from `capture`.
    std::vector<state::TimelineEdit> edits;
    // `edits` in their portable form; an empty array from `capture`.
    nlohmann::json portable_edits = nlohmann::json::array();
    // SHA-256 of the compact content fingerprint JSON.
    std::array<std::uint8_t, 32> digest{};

    // Serialization when the fingerprint cannot be written.
    static Result<ProjectSaveToken> capture(const types::ProjectState& project);
    // As `capture`, with the journal's entries (the journal is bound to the
    // project first); EditRejected while a live edit is open.
    static Result<ProjectSaveToken> capture_with_edits(state::app::ProjectDomain& domain,
                                                       const types::ProjectState& project);
    // Whether `project`'s content digest is still the token's.
    static Result<bool> matches(const ProjectSaveToken& token, const types::ProjectState& project);
};

}  // namespace tavik::commands::project
