#pragma once
// The three-way merge behind an agent's rewrite of the project's own files
// while the user has unsaved edits open: the base (the project as loaded
// before the write), the edited version (as loaded after it) and the
// current one (the editor's project in memory), each the JSON value of the
// whole project. A side that kept the base value yields to the other side's
// change, deletions included; equal changes agree; objects merge key by key
// and arrays of identified objects (a text `id`) element by element, so an
// agent's rename of one clip and the user's volume change on another both
// survive. Any other clash is refused at the deepest place it occurs
// ("project.sequences[<id>].tracks[<id>].name"), and no partial document is
// ever returned.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace tavik::commands::agent_tools::file_merge {

// The merged project; a conflict is AgentToolRejected naming its place.
Result<nlohmann::json> merge(const nlohmann::json& base, const nlohmann::json& edited, const nlohmann::json& current);

// One place of the merge; nullptr stands for an absent value, and an absent
// result for a place the merge removes.
Result<std::optional<nlohmann::json>> merge_value(const nlohmann::json* base, const nlohmann::json* edited,
                                                  const nlohmann::json* current, const std::string& path);

// The ids of an array of identified objects in order, and each element by
// its id; an element without a text `id`, or an id seen twice, is a conflict
// at `path`.
struct Indexed {
    std::vector<std::string> ids;
    std::map<std::string, const nlohmann::json*> elements;
};
Result<Indexed> indexed(const nlohmann::json& array, const std::string& path);

}  // namespace tavik::commands::agent_tools::file_merge
