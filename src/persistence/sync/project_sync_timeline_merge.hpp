#pragma once
// Completing a rebased timeline document with what no timeline edit
// carries: the media bin ("mediaBin") and the project settings
// ("timeline"."project_settings"). The three sides' metadata merge three
// ways; then every bin item a clip of the result names, and every folder an
// item or folder of the result sits in, that the merged bin lost comes back
// from the first source document that holds it (the server's first when it
// wins conflicts, else the local one's, the base last). Pure.
//
//   auto done = merge_timeline_metadata(base, local, remote, replayed, prefer_remote);

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavik::commands::project::project_sync_timeline_merge {

nlohmann::json merge_timeline_metadata(const std::optional<nlohmann::json>& base, const nlohmann::json& local,
                                       const nlohmann::json& remote, const nlohmann::json& rebased,
                                       bool prefer_remote);

// The steps of the restore, for callers that complete a document of their own.
void restore_referenced_bin_entries(nlohmann::json& out, const std::vector<const nlohmann::json*>& sources);
// Every text "media_ref" of the clips under "/timeline/sequences".
std::set<std::string> clips(const nlohmann::json& document);
// The text "id"s of the array at `pointer` (none when it is not an array).
std::set<std::string> ids_at(const nlohmann::json& document, std::string_view pointer);

}  // namespace tavik::commands::project::project_sync_timeline_merge
