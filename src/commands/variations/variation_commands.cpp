#include "commands/variations/variation_commands.hpp"

#include <nlohmann/json.hpp>

#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "persistence/save/save_commit.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/git_repo.hpp"
#include "state/project_sessions.hpp"
#include "state/variations.hpp"

namespace tavik::commands::variations {

namespace {

TavikError versioning(std::string text) { return TavikError(error_kind::Versioning{std::move(text)}); }

runtime::Task<Result<std::shared_ptr<state::GitRepo>>> require_git_repo(state::app::AppState& state) {
    std::shared_ptr<state::GitRepo> repo;
    {
        auto slot = co_await state.project.git_repo.read();
        repo = *slot;
    }
    if (!repo) co_return std::unexpected(versioning("no project is open \u2014 open or create a project first"));
    co_return repo;
}

void tell_windows(platform::AppHandle* app) {
    if (app != nullptr) app->emit_all(project::HISTORY_UPDATED_EVENT, nlohmann::json(nullptr));
}

}  // namespace

runtime::Task<Result<void>> variations_apply(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> session,
                                             std::string branch) {
    auto& state = session->state();
    // A save or auto-save between the fast-forward and the switch would
    // commit the old tree on top of the variation: the git work holds the
    // project's lifecycle lock, as saves do.
    auto held = co_await state.project.lifecycle->lock();
    auto repo = co_await require_git_repo(state);
    if (!repo) co_return std::unexpected(std::move(repo.error()));
    auto apply = [store = *repo, branch]() -> Result<void> {
        const std::string main = store->main_branch();
        if (auto merged = store->merge_ff(branch, main); !merged) return std::unexpected(std::move(merged.error()));
        if (auto switched = store->branch_switch(main); !switched) return switched;
        if (const auto intent = parse_intent_id(branch)) {
            if (auto siblings = discard_sibling_variations(*store, branch, *intent); !siblings) return siblings;
        }
        (void)store->branch_delete(branch);  // the variation is in main's history either way
        return {};
    };
    auto applying = runtime::spawn_blocking(std::move(apply));
    auto applied = co_await std::move(applying);
    if (!applied) co_return applied;
    tell_windows(app);
    co_return Result<void>();
}

runtime::Task<Result<void>> variations_discard(platform::AppHandle* app,
                                               std::shared_ptr<state::ProjectSession> session, std::string branch) {
    // Only a variation may be thrown away: a name without an intent (the
    // main branch, any other branch) is refused before git is touched.
    if (!parse_intent_id(branch)) co_return std::unexpected(versioning("not a variation branch: " + branch));
    auto& state = session->state();
    auto held = co_await state.project.lifecycle->lock();
    auto repo = co_await require_git_repo(state);
    if (!repo) co_return std::unexpected(std::move(repo.error()));
    auto discard = [store = *repo, branch]() -> Result<void> {
        const auto current = store->current_branch();
        if (current && *current == branch) {
            if (auto switched = store->branch_switch(store->main_branch()); !switched) return switched;
        }
        return store->branch_delete(branch);
    };
    auto discarding = runtime::spawn_blocking(std::move(discard));
    auto discarded = co_await std::move(discarding);
    if (!discarded) co_return discarded;
    tell_windows(app);
    co_return Result<void>();
}

Result<void> register_variation_commands(ipc::CommandDispatcher& dispatcher) {
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "variations_apply", &variations_apply, ipc::arg::app("app"),
                           ipc::arg::session("state"), ipc::arg::json<std::string>("branch")));
    each(ipc::bind_command(dispatcher, "variations_discard", &variations_discard, ipc::arg::app("app"),
                           ipc::arg::session("state"), ipc::arg::json<std::string>("branch")));
    return each.result();
}

}  // namespace tavik::commands::variations
