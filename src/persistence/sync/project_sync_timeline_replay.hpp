#pragma once
// Replaying timeline edits onto a portable timeline document, the way every
// peer reproduces what the editing peer saw: a scratch project is built from
// the document's sequences and each edit goes through the same sequence
// editor as interactive editing. Rebasing replays local edits over a remote
// document and refuses the ones whose overwritten values a peer changed.
//
//   auto next = replay(document, edits);                      // first refusal ends it
//   auto merged = replay_rebased(base, remote, local_edits, remote_ids);

#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "state/timeline_action.hpp"
#include "types/project.hpp"

namespace tavik::commands::project::project_sync_timeline_replay {

inline constexpr std::string_view kRebaseConflict =
    "A peer changed the values this edit would undo. Local work was kept; resolve the Timeline conflict before "
    "publishing";

Result<nlohmann::json> replay(const nlohmann::json& document, std::span<const state::TimelineEdit> edits);
Result<types::ProjectState> replay_project(const nlohmann::json& document);
// The reverse record when `want_reverse`: for an Edit {"commands": inverse
// commands, "lost": overwritten values or null}; for the other actions the
// conditional change of the whole sequence list.
Result<std::optional<nlohmann::json>> apply(types::ProjectState& project, const state::TimelineEdit& edit,
                                            bool want_reverse);
Result<nlohmann::json> replay_rebased(const nlohmann::json& base, const nlohmann::json& remote,
                                      std::span<const state::TimelineEdit> edits,
                                      const std::set<utils::Uuid>& remote_edit_ids);

std::optional<nlohmann::json> fields_missing_from_reverse(const nlohmann::json& sequence,
                                                          const commands::edit::EditCommand& command);
// {"mediaBin": …, "timeline": {"project_settings": …}}
nlohmann::json metadata(const nlohmann::json& document);
TavikError rejected(std::string text);
std::vector<utils::Uuid> targets(const state::TimelineEdit& edit);

}  // namespace tavik::commands::project::project_sync_timeline_replay
