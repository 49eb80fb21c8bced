#include "media_embeddings/refinement_wait.hpp"

#include "media_embeddings/refinement_activity.hpp"
#include "platform/app_handle.hpp"
#include "state/project_sessions.hpp"

namespace tavik::media_embeddings::refinement_wait {

tavik::runtime::Task<Result<Waited>> wait(platform::AppHandle& app, commands::agent_tools::ToolCtx tool,
                                          state::app::AppState& state, std::filesystem::path,
                                          refinement_contract::Request request) {
    const std::uint64_t epoch = refinement_activity::EPOCH().load();
    auto id = request.id();
    if (!id) co_return std::unexpected(id.error().to_tavik());
    const auto session = state::session_of(app.managed(), state);
    if (!session) co_return std::unexpected(TavikError::internal("Search project closed"));
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    for (;;) {
        if (refinement_activity::EPOCH().load() != epoch) {
            co_return std::unexpected(TavikError(error_kind::AgentToolRejected{"Search superseded by another query"}));
        }
        if (tool.is_cancelled()) co_return std::unexpected(TavikError(error_kind::AgentToolRejected{"cancelled by user"}));
        const auto sessions = app.managed().get<state::ProjectSessions>();
        const bool foreground = sessions && sessions->is_open(*session) && sessions->foreground()->same_as(*session);
        if (!foreground) {
            co_return std::unexpected(TavikError(error_kind::AgentToolRejected{"Search sources or project changed"}));
        }
        if (std::chrono::steady_clock::now() >= deadline) co_return Waited{std::nullopt, "pending"};
        co_await tavik::runtime::sleep_for(kPoll);
    }
}

}  // namespace tavik::media_embeddings::refinement_wait
