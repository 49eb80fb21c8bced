#pragma once
// The video card worker thread ("tavik-mlt-video-card"): the page's media
// cards ask for single frames of one item at a time, rendered straight at the
// card's size from a graph counted in milliseconds. One item is open at a
// time; `Open` always rebuilds, and 5 seconds without a request close it.
//
//   auto cards = start_card_frame_session(runtime, diagnostics);
//   auto client = cards->client();
//   if (!client.open_media(path).value_or(std::nullopt)) client.open(media);
//   auto frame = client.render(path, 2.0, FrameSize{320, 180});

#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/session/thumbnail_session.hpp"
#include "mlt_engine/thumbnail_session.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::mlt_engine {

// The options' give-way switch and background priority do not apply: cards
// are rendered for a user who is looking at them.
void run_card_frame_worker(session::MediaWorkerContext<session::CardRequest> context,
                           const MediaWorkerOptions& options);

session::CardWorkerEntry card_frame_worker(MediaWorkerOptions options = {});

session::MediaResult<session::MltCardFrameSession> start_card_frame_session(const mlt::MltRuntime& runtime,
                                                                           MltDiagnostics diagnostics,
                                                                           MediaWorkerOptions options = {});

}  // namespace tavik::mlt_engine
