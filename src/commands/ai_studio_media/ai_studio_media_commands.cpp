#include "commands/ai_studio_media/ai_studio_media_commands.hpp"

#include <string>
#include <vector>

#include "ai_studio/media/media_cleanup.hpp"
#include "commands/ai_studio_media/result_landing.hpp"
#include "commands/ai_studio_media/result_recovery.hpp"
#include "commands/ai_studio_media/studio_files_commands.hpp"
#include "server/client.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"

namespace tavik::commands::ai_studio_media {

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "cleanup_ai_studio_media", &cleanup_ai_studio_media, ipc::arg::app("app"),
                           ipc::arg::session("state"), ipc::arg::json<std::vector<std::string>>("referencedIds")));
    each(ipc::bind_command(dispatcher, "download_ai_studio_result", &download_ai_studio_result, ipc::arg::app("app"),
                           ipc::arg::session("state"), ipc::arg::state<server::TavikServerClient>("client"),
                           ipc::arg::json<std::string>("taskId"), ipc::arg::json<std::string>("url"),
                           ipc::arg::json<std::string>("expectedProjectRoot"),
                           ipc::arg::optional<ai_studio_provenance::GenerationProvenance>("provenance")));
    each(ipc::bind_command(dispatcher, "recover_ai_studio_result", &ai_studio_result_recovery::recover_ai_studio_result,
                           ipc::arg::session("state"), ipc::arg::json<std::string>("taskId"),
                           ipc::arg::json<std::string>("expectedProjectRoot")));
    each(ipc::bind_command(dispatcher, "missing_media_paths", &missing_media_paths,
                           ipc::arg::json<std::vector<std::string>>("paths")));
    each(ipc::bind_command(dispatcher, "move_extracted_frame_to_project", &move_extracted_frame_to_project,
                           ipc::arg::session("state"), ipc::arg::json<std::string>("tempPngPath"),
                           ipc::arg::json<std::string>("frameNodeId")));
    each(ipc::bind_command(dispatcher, "save_clipboard_file", &save_clipboard_file, ipc::arg::session("state"),
                           ipc::arg::json<std::string>("fileName"), ipc::arg::json<std::string>("base64Bytes")));
    return each.result();
}

}  // namespace tavik::commands::ai_studio_media
