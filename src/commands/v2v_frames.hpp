#pragma once
// Pictures of a video-to-video source for its page: still frames stored as
// PNGs under a name made from the file's version and the millisecond, and
// the thumbnail strip across the source.
//
//   auto path = co_await extract_frame_to_temp(state, runtime, sessions, "/m/a.mp4", 1.5);
//   // ".../tavik-v2v/stills/<sha256 of path, size and mtime>_1500.png"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::mlt_engine::session {
class MltThumbnailSessionManager;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::v2v {

// `<digest>_<ms>`: the SHA-256 of the path's bytes, then (when readable)
// the file's size as u64 and its modification time in milliseconds as u128,
// little-endian; ms = round(time × 1000), never below 0.
std::string still_key(const std::filesystem::path& source, double time_secs);

// The stored still's absolute path (as text); made when not stored yet.
runtime::Task<Result<std::string>> extract_frame_to_temp(
    std::shared_ptr<state::ProjectSession> session, std::shared_ptr<mlt::MltRuntime> runtime,
    std::shared_ptr<mlt_engine::session::MltThumbnailSessionManager> sessions, std::string source_path,
    double time_secs);

// One PNG of `count` thumbnails `thumb_width` wide across the source, or
// empty bytes for a count or width of 0.
runtime::Task<Result<std::vector<std::uint8_t>>> thumbnail_strip(
    std::shared_ptr<state::ProjectSession> session, std::shared_ptr<mlt::MltRuntime> runtime,
    std::shared_ptr<mlt_engine::session::MltThumbnailSessionManager> sessions, std::string source_path,
    std::uint32_t count, std::uint32_t thumb_width);

// Binds v2v_extract_frame_to_temp and v2v_thumbnail_strip.
Result<void> register_frame_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::v2v
