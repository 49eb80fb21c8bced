#include "local_agent/runtime.hpp"

#include "local_agent/active_providers.hpp"
#include "server/agent_chat_events.hpp"

namespace tavik::local_agent {

std::optional<LocalProvider> parse_model_id(std::string_view model) {
    constexpr std::string_view kPrefix = "local:";
    if (!model.starts_with(kPrefix)) return std::nullopt;
    model.remove_prefix(kPrefix.size());
    const std::string_view name = model.substr(0, model.find(':'));
    if (name == "claude") return LocalProvider::Claude;
    if (name == "codex") return LocalProvider::Codex;
    if (name == "gemini") return LocalProvider::Gemini;
    return std::nullopt;
}

std::string local_drivers_not_built(std::string_view what) {
    return std::string(what) + " is not available yet: Local agent drivers is not built";
}

runtime::Task<std::expected<LocalTurnOutcome, server::ServerError>> run_inner(
    platform::AppHandle*, const server::TavikServerClient&, std::shared_ptr<state::app::AppState>, LocalProvider,
    server::agent::AgentChatStreamRequest) {
    co_return std::unexpected(server::ServerError::io(local_drivers_not_built("running a local agent turn")));
}

runtime::Task<std::expected<void, server::ServerError>> run_local_turn(
    platform::AppHandle* app, const server::TavikServerClient& client, std::shared_ptr<state::app::AppState> state,
    LocalProvider provider, server::agent::AgentChatStreamRequest request) {
    using Result = std::expected<void, server::ServerError>;
    if (!request.session_id) co_return std::unexpected(server::ServerError::io("local turn needs a session"));
    const ProviderGuard guard(*request.session_id, provider);
    auto inner = run_inner(app, client, std::move(state), provider, std::move(request));
    auto scoped = TOOL_PROVIDER.scope(std::make_shared<const LocalProvider>(provider), std::move(inner));
    std::expected<LocalTurnOutcome, server::ServerError> outcome = co_await std::move(scoped);
    if (!outcome) {
        server::agent::emit_done(app, false, outcome.error().to_string());
        co_return std::unexpected(std::move(outcome.error()));
    }
    server::agent::emit_done(app, !outcome->error, outcome->error);
    co_return Result();
}

}  // namespace tavik::local_agent
