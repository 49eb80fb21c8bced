#pragma once
// The routing-table entries of the media lookup and web tools.

namespace tavik::commands::agent_tools {

// Joins get_media, grep_media, web_fetch and web_search.
void join_media_and_web_runners();

}  // namespace tavik::commands::agent_tools
