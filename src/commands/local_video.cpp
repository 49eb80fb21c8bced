#include "commands/local_video.hpp"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/local_video_tasks.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "local_models/discovery.hpp"
#include "local_models/locations.hpp"
#include "runtime/runtime.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::local_video {

namespace {

namespace locations = local_models::locations;

// The ComfyUI desktop's models folder as the page's list: none or one path.
std::expected<nlohmann::json, std::string> detect_model_roots() {
    auto config = locations::comfy_desktop_config_path();
    if (!config) return std::unexpected(config.error());
    auto found = locations::comfy_desktop_model_root(*config);
    if (!found) return std::unexpected(found.error());
    nlohmann::json roots = nlohmann::json::array();
    // Path bytes that are not UTF-8 are shown with the replacement character.
    if (*found) roots.push_back(utils::lossy_utf8((*found)->native()));
    return roots;
}

constexpr std::string_view kRootCount = "Choose between one and sixteen model folders";

runtime::Task<ipc::Answer> discover_models(const ipc::IpcCall& call) {
    auto roots = ipc::json_arg<std::vector<std::string>>(call, "roots");
    if (!roots) co_return ipc::message_failure(roots.error().message);
    if (roots->empty() || roots->size() > 16) co_return ipc::message_failure(kRootCount);
    std::vector<std::filesystem::path> folders(roots->begin(), roots->end());
    auto work = [folders = std::move(folders)] { return local_models::discovery::discover_model_files(folders); };
    std::expected<std::vector<local_models::discovery::ModelFileInspection>, std::string> found;
    try {
        found = co_await runtime::spawn_blocking(std::move(work));
    } catch (const std::exception& stopped) {
        found = std::unexpected(std::string(stopped.what()));
    }
    if (!found) co_return ipc::message_failure(found.error());
    co_return ipc::value_answer(*found);
}

}  // namespace

Result<void> register_local_video_commands(ipc::CommandDispatcher& dispatcher) {
    auto detect = [](const ipc::IpcCall&) -> runtime::Task<ipc::Answer> {
        std::expected<nlohmann::json, std::string> roots;
        try {
            roots = co_await runtime::spawn_blocking([] { return detect_model_roots(); });
        } catch (const std::exception& stopped) {
            roots = std::unexpected(std::string(stopped.what()));
        }
        if (!roots) co_return ipc::message_failure(roots.error());
        co_return ipc::json_answer(*roots);
    };
    if (auto ok = ipc::register_async_handler(dispatcher, "local_video_detect_model_roots", detect); !ok) return ok;
    if (auto ok = ipc::register_async_handler(dispatcher, "local_video_discover_models", discover_models); !ok) {
        return ok;
    }
    return local_video_tasks::register_local_video_task_commands(dispatcher,
                                                                 local_video_tasks::app_task_read_services());
}

}  // namespace tavik::commands::local_video
