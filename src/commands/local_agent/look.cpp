#include "commands/local_agent/look.hpp"

#include <cstdlib>

#include "commands/local_agent/subscription_still.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "local_agent/local_provider.hpp"
#include "persistence/active_root.hpp"
#include "server/kept_previews.hpp"
#include "state/project_sessions.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::local_agent {

namespace fs = std::filesystem;
namespace look = tavik::local_agent::look;

runtime::Task<look::LookRoots> look_roots(state::ProjectSession& session) {
    look::LookRoots roots;
    auto root = co_await project::media_actions::active_project_root(session.state());
    if (root) roots.emplace_back(*root);
    if (auto cache = utils::cache_dir()) roots.push_back(std::move(*cache));
    const std::string variable(server::kept_previews::kPreviewDirVariable);
    if (const char* kept = std::getenv(variable.c_str()); kept != nullptr && *kept != '\0') roots.emplace_back(kept);
    co_return roots;
}

runtime::Task<std::expected<std::string, std::string>> local_agent_look(platform::AppHandle* app,
                                                                        std::shared_ptr<state::ProjectSession> session,
                                                                        std::string model, std::string instructions,
                                                                        std::string message,
                                                                        std::vector<std::string> images) {
    const auto parsed = tavik::local_agent::parse_model_id(model);
    if (!parsed) co_return std::unexpected("not a subscription model: " + model);
    std::optional<std::string> name;
    if (parsed->model) name.emplace(*parsed->model);
    auto rooting = look_roots(*session);
    auto roots = co_await std::move(rooting);
    auto looking = look::look_with(app, parsed->provider, std::move(name), std::move(instructions), std::move(message),
                                   std::move(images), std::move(roots));
    auto answer = co_await std::move(looking);
    co_return answer;
}

Result<void> register_look_commands(ipc::CommandDispatcher& dispatcher) {
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "local_agent_look", &local_agent_look, ipc::arg::app("app"),
                           ipc::arg::session("state"), ipc::arg::json<std::string>("model"),
                           ipc::arg::json<std::string>("instructions"), ipc::arg::json<std::string>("message"),
                           ipc::arg::json<std::vector<std::string>>("images")));
    each(ipc::bind_command(dispatcher, "generate_ai_studio_still_on_subscription",
                           &generate_ai_studio_still_on_subscription, ipc::arg::session("state"),
                           ipc::arg::json<std::string>("taskId"), ipc::arg::json<std::string>("prompt"),
                           ipc::arg::json<std::string>("size"),
                           ipc::arg::optional<std::vector<std::string>>("references"),
                           ipc::arg::optional<bool>("styleReference"),
                           ipc::arg::json<std::string>("expectedProjectRoot")));
    each(ipc::bind_command(dispatcher, "recover_ai_studio_still_on_subscription",
                           &recover_ai_studio_still_on_subscription, ipc::arg::session("state"),
                           ipc::arg::json<std::string>("taskId"), ipc::arg::json<std::string>("expectedProjectRoot")));
    return each.result();
}

}  // namespace tavik::commands::local_agent
