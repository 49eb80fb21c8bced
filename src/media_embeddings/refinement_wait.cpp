#include "media_embeddings/refinement_wait.hpp"

#include <utility>

#include "media_embeddings/refinement.hpp"
#include "media_embeddings/refinement_activity.hpp"
#include "media_embeddings/refinement_cache.hpp"
#include "media_embeddings/refinement_membership.hpp"
#include "platform/app_handle.hpp"
#include "state/project_sessions.hpp"

namespace tavik::media_embeddings::refinement_wait {

tavik::runtime::Task<Result<Waited>> wait(platform::AppHandle& app, commands::agent_tools::ToolCtx tool,
                                          state::app::AppState& state, std::filesystem::path checkpoint_folder,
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
        if (tool.is_cancelled()) {
            // The job is failed whether it waits in the queue or runs now.
            refinement_activity::cancel(*id);
            auto cancel = [checkpoint_folder, request] {
                (void)refinement_cache::cancel(checkpoint_folder, request);
            };
            co_await tavik::runtime::spawn_blocking(std::move(cancel));
            co_return std::unexpected(TavikError(error_kind::AgentToolRejected{"cancelled by user"}));
        }
        if (!co_await refinement::current(app, *session, state, checkpoint_folder, request)) {
            co_return std::unexpected(TavikError(error_kind::AgentToolRejected{"Search sources or project changed"}));
        }
        auto look = [checkpoint_folder, request] {
            return std::pair{refinement_cache::completed(checkpoint_folder, request),
                             refinement_cache::state(checkpoint_folder, request)};
        };
        auto found = co_await tavik::runtime::spawn_blocking(std::move(look));
        auto& [receipt, job] = found;
        if (receipt) {
            // Checked again: the receipt may have come in just as the search
            // stopped counting; the next pass then says why.
            bool counts = refinement_activity::EPOCH().load() == epoch && !tool.is_cancelled();
            if (counts) counts = co_await refinement_membership::current(checkpoint_folder, state, request);
            if (!counts) continue;
            tool.progress(app, "Analyzing speech", request.candidates.size(), request.candidates.size());
            co_return Waited{std::move(receipt), "complete"};
        }
        if (job == "failed") co_return Waited{std::nullopt, "failed"};
        if (std::chrono::steady_clock::now() >= deadline) co_return Waited{std::nullopt, "pending"};
        co_await tavik::runtime::sleep_for(kPoll);
    }
}

}  // namespace tavik::media_embeddings::refinement_wait
