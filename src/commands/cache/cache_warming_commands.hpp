#pragma once
// Binds the cache warming commands: set_program_cache_warming,
// prerender_segments, park_program_decoders and restore_program_scrub_cache.

#include "base/error.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::cache {

Result<void> register_warming_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::cache
