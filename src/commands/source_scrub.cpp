#include "commands/source_scrub.hpp"

#include <fmt/format.h>

#include "ipc/bind.hpp"
#include "mlt_engine/session/source_session.hpp"

namespace tavik::commands::source_scrub {

Result<void> invalidate_source_scrub_cache(
    const std::shared_ptr<mlt_engine::session::MltSourceSessionManager>& sessions) {
    if (auto invalidated = sessions->invalidate(); !invalidated) {
        return std::unexpected(TavikError(error_kind::PlaybackError{
            fmt::format("invalidate MLT source session failed: {}", invalidated.error().message())}));
    }
    return {};
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "invalidate_source_scrub_cache", &invalidate_source_scrub_cache,
                             ipc::arg::state<mlt_engine::session::MltSourceSessionManager>("sourceSessions"));
}

}  // namespace tavik::commands::source_scrub
