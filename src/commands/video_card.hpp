#pragma once
// One frame of any media file for the page's video cards: rendered by the
// video card session at a time and width, replied as raw RGBA behind a
// small size header (u32 width, u32 height, little-endian).
//
//   auto frame = card_frame(runtime, cards.client(), "/media/a.mp4", 320, 1.5);
//   auto body = packed_rgba(*frame);   // 8 + 4 × 320 × 180 bytes

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::mlt::timeline {
struct BgraFrame;
}
namespace tavik::mlt_engine::session {
class MltCardFrameClient;
class MediaWorkerError;
}  // namespace tavik::mlt_engine::session

namespace tavik::commands::video_card {

// Opens the file in the card session on first use (and again when the
// session closed it meanwhile) and renders it fitted into a `width` square.
// Blocking.
Result<mlt::timeline::BgraFrame> card_frame(const mlt::MltRuntime& runtime,
                                            const mlt_engine::session::MltCardFrameClient& client,
                                            const std::string& source_path, std::uint32_t width, double time_secs);

// An invalid time is the caller's mistake; anything else the session's.
TavikError card_failed(const mlt_engine::session::MediaWorkerError& error);

// The reply body: the size header, then RGBA rows without padding. An
// Internal error for a frame whose rows do not fit its bytes.
Result<std::vector<std::uint8_t>> packed_rgba(const mlt::timeline::BgraFrame& frame);

// Binds video_card_frame.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::video_card
