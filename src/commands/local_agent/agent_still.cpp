#include "commands/local_agent/agent_still.hpp"

#include <utility>

#include "agent/tools/still_for_page.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "state/project_sessions.hpp"
#include "utils/json/value.hpp"

namespace tavik::commands::local_agent {

namespace imagegen = agent_tools::tools_imagegen;

runtime::Task<Result<nlohmann::json>> agent_generate_image(std::shared_ptr<state::ProjectSession> session,
                                                           std::string prompt, std::optional<std::string> size,
                                                           std::optional<std::string> model,
                                                           std::optional<std::vector<std::string>> references) {
    std::shared_ptr<state::app::AppState> state;
    if (session) state = session->shared_state();
    auto generating = imagegen::generate_image_for_page(std::move(state), std::move(prompt), std::move(size),
                                                        std::move(model), std::move(references));
    Result<std::string> made = co_await std::move(generating);
    if (!made) co_return std::unexpected(std::move(made.error()));
    auto value = json::parse_value(*made);
    if (!value) co_return std::unexpected(TavikError::internal("generate_image: unreadable result"));
    co_return std::move(*value);
}

Result<void> register_agent_still_commands(ipc::CommandDispatcher& dispatcher) {
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "agent_generate_image", &agent_generate_image, ipc::arg::session("state"),
                           ipc::arg::json<std::string>("prompt"), ipc::arg::optional<std::string>("size"),
                           ipc::arg::optional<std::string>("model"),
                           ipc::arg::optional<std::vector<std::string>>("references")));
    return each.result();
}

}  // namespace tavik::commands::local_agent
