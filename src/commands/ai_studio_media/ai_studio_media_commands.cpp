#include "commands/ai_studio_media/ai_studio_media_commands.hpp"

#include <string>
#include <vector>

#include "ai_studio/media/media_cleanup.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"

namespace tavik::commands::ai_studio_media {

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "cleanup_ai_studio_media", &cleanup_ai_studio_media, ipc::arg::app("app"),
                           ipc::arg::session("state"), ipc::arg::json<std::vector<std::string>>("referencedIds")));
    return each.result();
}

}  // namespace tavik::commands::ai_studio_media
