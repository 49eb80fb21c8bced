#pragma once
// Commands of the source view's scrubbing.

#include <memory>

#include "error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::mlt_engine::session {
class MltSourceSessionManager;
}

namespace tavik::commands::source_scrub {

// Drops the source monitor's open media graph (and its playback); the next
// frame or playback request compiles it again. Answers once the request is
// queued to the source worker.
Result<void> invalidate_source_scrub_cache(
    const std::shared_ptr<mlt_engine::session::MltSourceSessionManager>& sessions);

// Binds invalidate_source_scrub_cache.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::source_scrub
