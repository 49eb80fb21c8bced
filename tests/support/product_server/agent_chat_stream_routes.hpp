#pragma once
// The hosted agent's chat stream on the stand-in:
//
//   POST /v0/agent/chat/stream   401 without a known bearer, 422 for a body
//       that is not an object; else an event stream. A "message" of the form
//       "transcript:<name>" replays that transcript (below), one of the
//       form "panel:<script>" the chat panel's scripted turn
//       (agent_panel_routes.hpp); any other message gets one text delta
//       echoing it and a done event.
//
// Transcripts: "lf" and "crlf" (three text deltas and done, in that
// framing, one event per piece), "split" (Hangul and emoji sent in 5-byte
// pieces, so characters and events are cut across chunks), "comments"
// (keep-alive comments between the events), "error_after_done", "no_done",
// "silent" (the head, then nothing for two minutes), "big" (one 20 MiB
// event), "slow" (a text delta every 100 ms for a minute, for cancelling).

#include <string_view>

#include "support/product_server/stand_in.hpp"

namespace tavik::test {

HttpReply chat_stream_transcript(std::string_view name);

void add_agent_chat_stream_routes(ProductServerStandIn::State& state);

}  // namespace tavik::test
