#include "commands/cache/cache_warming_commands.hpp"

#include "preview/cache/warming_coordinator.hpp"
#include "preview/cache/restore.hpp"
#include "ipc/bind.hpp"

namespace tavik::commands::cache {

Result<void> register_warming_commands(ipc::CommandDispatcher& dispatcher) {
    namespace arg = ipc::arg;
    if (auto bound = ipc::bind_command(dispatcher, "set_program_cache_warming", &set_program_cache_warming,
                                       arg::app("app"), arg::optional<std::string>("sequenceId"),
                                       arg::json<double>("timeSecs"), arg::json<bool>("previewEffectsEnabled"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "prerender_segments", &prerender_segments, arg::app("app"),
                                       arg::session("state"), arg::json<std::string>("sequenceId"),
                                       arg::json<double>("timeSecs"), arg::optional<std::uint64_t>("radius"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "park_program_decoders", &park_program_decoders, arg::app("app"),
                                       arg::json<std::string>("sequenceId"), arg::json<double>("timeSecs"),
                                       arg::json<bool>("previewEffectsEnabled"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "restore_program_scrub_cache", &restore_program_scrub_cache,
                             arg::app("app"), arg::optional<std::string>("sequenceId"), arg::json<double>("timeSecs"),
                             arg::json<bool>("previewEffectsEnabled"));
}

}  // namespace tavik::commands::cache
