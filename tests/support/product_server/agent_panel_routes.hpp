#pragma once
// Scripted model turns for the chat panel's end-to-end test, on the
// stand-in's hosted chat stream:
//
//   A chat "message" of the form "panel:<name> <JSON>" replays that turn
//   (chat_stream_transcript's routes hand it here):
//     "review": a text delta, then a propose_changes call (id
//         "panel-review-1") staging one trim_clip_range with the JSON as its
//         arguments, then done;
//     "live": a text delta, a trim_clip_range call (id "panel-live-1") with
//         the JSON as its arguments, run at once, a second text delta, done.
//   Any other name is a 404.
//
//   GET /v0/test/agent-panel/requests   {"steers": [...], "tool_results":
//       [...]}: the bodies posted to the chat's steer and tool-result
//       routes so far, oldest first (no sign-in: the test reads it).

#include <string_view>

#include "support/product_server/stand_in.hpp"

namespace tavik::test {

HttpReply panel_transcript(std::string_view script);

void add_agent_panel_routes(ProductServerStandIn::State& state);

}  // namespace tavik::test
