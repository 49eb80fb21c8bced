#include "control/control_commands.hpp"

#include <memory>

#include "control/control_switch.hpp"
#include "control/external_sessions.hpp"
#include "control/skill_install.hpp"
#include "ipc/async_handler.hpp"
#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "platform/app_handle.hpp"

namespace tavik::control {

namespace {

// {"enabled": boolean, "prompt": string}; polkit asks with its own prompt,
// so the page's text is read and not used.
runtime::Task<ipc::Answer> set_cli_control_enabled_body(const ipc::IpcCall& call) {
    auto app = ipc::app_arg(call, "app");
    if (!app) co_return ipc::message_failure(app.error().message);
    auto enabled = ipc::json_arg<bool>(call, "enabled");
    if (!enabled) co_return ipc::message_failure(enabled.error().message);
    auto prompt = ipc::optional_json_arg<std::string>(call, "prompt");
    if (!prompt) co_return ipc::message_failure(prompt.error().message);
    auto switching = set_cli_control_enabled(ControlSwitch::for_app(**app), *enabled);
    std::expected<bool, std::string> now = co_await std::move(switching);
    co_return ipc::to_answer(now);
}

}  // namespace

void external_agent_turn_refused(platform::AppHandle* app, const std::string& session_id, const std::string& reason) {
    if (app == nullptr) return;
    if (const auto registry = app->managed().get<ExternalSessions>()) registry->refuse(session_id, reason);
}

void external_card_answered(platform::AppHandle* app, const std::string& reply_id,
                            const std::optional<std::string>& error) {
    if (app == nullptr) return;
    const auto registry = app->managed().get<ExternalSessions>();
    if (!registry) return;
    registry->answered(reply_id, error ? AnswerOutcome(std::unexpected(*error)) : AnswerOutcome());
}

bool get_cli_control_enabled(platform::AppHandle*) { return preference::enabled(); }

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    namespace skills = skill_install;
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "external_agent_turn_refused", &external_agent_turn_refused,
                           ipc::arg::app("app"), ipc::arg::json<std::string>("sessionId"),
                           ipc::arg::json<std::string>("reason")));
    each(ipc::bind_command(dispatcher, "external_card_answered", &external_card_answered, ipc::arg::app("app"),
                           ipc::arg::json<std::string>("replyId"), ipc::arg::optional<std::string>("error")));
    each(ipc::bind_command(dispatcher, "get_cli_control_enabled", &get_cli_control_enabled, ipc::arg::app("app")));
    each(ipc::register_async_handler(dispatcher, "set_cli_control_enabled", &set_cli_control_enabled_body));
    each(ipc::bind_command(dispatcher, "start_skill_install", &skills::start_skill_install,
                           ipc::arg::state<skills::SkillInstall>("install"), ipc::arg::json<std::uint16_t>("cols"),
                           ipc::arg::json<std::uint16_t>("rows"), ipc::arg::channel("output")));
    each(ipc::bind_command(dispatcher, "write_skill_install", &skills::write_skill_install,
                           ipc::arg::state<skills::SkillInstall>("install"), ipc::arg::json<std::string>("data")));
    each(ipc::bind_command(dispatcher, "resize_skill_install", &skills::resize_skill_install,
                           ipc::arg::state<skills::SkillInstall>("install"), ipc::arg::json<std::uint16_t>("cols"),
                           ipc::arg::json<std::uint16_t>("rows")));
    each(ipc::bind_command(dispatcher, "stop_skill_install", &skills::stop_skill_install,
                           ipc::arg::state<skills::SkillInstall>("install"), ipc::arg::json<std::uint64_t>("id")));
    each(ipc::bind_command(dispatcher, "skill_installed", &skills::skill_installed));
    return each.result();
}

}  // namespace tavik::control
