#include "agent/tools/agent_turns.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "ipc/bind.hpp"
#include "ipc/first_bind_failure.hpp"
#include "persistence/save/save_commit.hpp"
#include "platform/app_handle.hpp"
#include "sequence/history_actions.hpp"
#include "sequence/sequence_edit.hpp"
#include "state/app/app_state.hpp"
#include "state/git_repo.hpp"
#include "state/project_sessions.hpp"
#include "state/undo.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools {

namespace {

constexpr std::string_view kTurnLogTarget = "tavik_app_lib::commands::agent_tools::turn";
constexpr std::string_view kTurnBranchPrefix = "ai/agent-";
constexpr std::string_view kTurnMark = "ai/";
constexpr std::string_view kTurnJoinFailed = "the blocking history task of the agent turn did not finish: ";

bool turn_branch_exists(const TavikError& error) {
    const auto* versioning = error.as<error_kind::Versioning>();
    return versioning != nullptr && versioning->message.find("exists") != std::string::npos;
}

// Creating a branch that is already there is fine: the switch follows.
Result<void> create_turn_branch(state::GitRepo& repo, std::string_view name) {
    auto created = repo.branch_create(name, std::nullopt);
    if (!created && !turn_branch_exists(created.error())) return created;
    return {};
}

TavikError turn_join_failed(std::string_view what) {
    return error_kind::Versioning{std::string(kTurnJoinFailed) + std::string(what)};
}

// The turn's level of the undo group carries this bookend, so that a
// repeated begin (a page reload mid-turn) finds the turn already open and
// the end closes the turn's own level, not whatever was opened on top.
// No sequence has this id: a page's end of a sequence group never matches it.
const utils::Uuid& turn_bookend() {
    static const utils::Uuid id = utils::Uuid::v5(utils::kUuidNamespaceUrl, "tavik:agent-turn-undo-group");
    return id;
}

bool turn_group_open(state::UndoStack& history) {
    const auto& bookends = history.open_bookends();
    return std::find(bookends.begin(), bookends.end(), std::optional<utils::Uuid>(turn_bookend())) !=
           bookends.end();
}

}  // namespace

std::string turn_branch_name(std::string_view session_id, std::string_view uuid_text) {
    std::string name(kTurnBranchPrefix);
    name += session_id;
    name += '-';
    name += uuid_text.substr(0, 8);
    return name;
}

std::string turn_group_label(std::string_view session_id) {
    std::size_t cut = std::min<std::size_t>(session_id.size(), 8);
    // Back off continuation bytes so the label stays valid UTF-8.
    if (cut < session_id.size()) {
        while (cut > 0 && (static_cast<unsigned char>(session_id[cut]) & 0xC0) == 0x80) --cut;
    }
    return "AI Edit (session " + std::string(session_id.substr(0, cut)) + ")";
}

Result<std::string> ensure_branch_blocking(state::GitRepo& repo, std::string_view main_branch,
                                           std::string_view branch_name) {
    auto current = repo.current_branch();
    if (!current) return std::unexpected(std::move(current.error()));
    if (current->starts_with(kTurnMark)) return std::move(*current);
    if (auto created = create_turn_branch(repo, branch_name); !created) return std::unexpected(created.error());
    if (*current != main_branch) {
        if (auto back = repo.branch_switch(main_branch); !back) return std::unexpected(back.error());
        if (auto again = create_turn_branch(repo, branch_name); !again) return std::unexpected(again.error());
    }
    if (auto switched = repo.branch_switch(branch_name); !switched) return std::unexpected(switched.error());
    return std::string(branch_name);
}

Result<std::string> ensure_ai_branch(const std::shared_ptr<state::GitRepo>& repo, const std::string& main_branch,
                                     const std::string& branch_name, const std::string& session_id) {
    auto branch = ensure_branch_blocking(*repo, main_branch, branch_name);
    if (!branch) return branch;
    if (auto recorded = repo->record_agent_branch_session(*branch, session_id); !recorded) {
        return std::unexpected(recorded.error());
    }
    return branch;
}

runtime::Task<std::shared_ptr<state::GitRepo>> clone_git_repo(state::app::AppState& state) {
    auto slot = co_await state.project.git_repo.read();
    std::shared_ptr<state::GitRepo> repo = *slot;
    co_return repo;
}

runtime::Task<Result<std::string>> agent_turn_begin(state::app::AppState& state, std::string session_id) {
    const std::string formed = turn_branch_name(session_id, utils::Uuid::v4().to_string());
    std::string branch = formed;
    std::shared_ptr<state::GitRepo> repo = co_await clone_git_repo(state);
    if (repo) {
        std::string main_branch = repo->main_branch();
        auto work = [repo, main_branch, formed, session_id] {
            return ensure_ai_branch(repo, main_branch, formed, session_id);
        };
        std::optional<Result<std::string>> ensured;
        std::string failure;
        auto waiting = runtime::spawn_blocking(std::move(work));
        try {
            Result<std::string> done = co_await std::move(waiting);
            ensured.emplace(std::move(done));
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown failure";
        }
        if (!ensured) co_return std::unexpected(turn_join_failed(failure));
        if (!*ensured) co_return std::unexpected(std::move(ensured->error()));
        branch = std::move(**ensured);
    }
    {
        sequence::HistoryLock locks = co_await sequence::HistoryLock::take(state);
        state::UndoStack& history = locks.history();
        if (!turn_group_open(history)) history.begin_sequence_group(turn_group_label(session_id), turn_bookend());
    }
    co_return branch;
}

runtime::Task<Result<void>> agent_turn_end(platform::AppHandle* app, state::app::AppState& state,
                                           std::string summary) {
    std::string label = "AI Edit: " + summary;
    {
        sequence::HistoryLock locks = co_await sequence::HistoryLock::take(state);
        state::UndoStack& history = locks.history();
        if (turn_group_open(history)) {
            history.rename_pending_group(label);
            sequence::history_actions::close_bookend(history, turn_bookend());
        }
    }
    std::shared_ptr<state::GitRepo> repo = co_await clone_git_repo(state);
    if (repo) {
        auto work = [repo, label] { return repo->commit_changes(label, state::CommitKind::AiAgent); };
        std::optional<Result<std::optional<state::CommitRecord>>> committed;
        std::string failure;
        auto waiting = runtime::spawn_blocking(std::move(work));
        try {
            Result<std::optional<state::CommitRecord>> done = co_await std::move(waiting);
            committed.emplace(std::move(done));
        } catch (const std::exception& e) {
            failure = e.what();
        } catch (...) {
            failure = "unknown failure";
        }
        if (!committed) co_return std::unexpected(turn_join_failed(failure));
        if (!*committed) {
            log::warn(kTurnLogTarget, "agent_turn_end commit failed: " + committed->error().to_string());
            // The undo entry is made either way; the page must still learn
            // that the turn's work is not in the history store.
            project::emit_history_updated(app);
            co_return std::unexpected(std::move(committed->error()));
        }
    }
    project::emit_history_updated(app);
    co_return Result<void>{};
}

runtime::Task<Result<std::string>> agent_turn_begin_cmd(platform::AppHandle* /*app*/,
                                                        std::shared_ptr<state::ProjectSession> session,
                                                        std::string session_id) {
    const std::shared_ptr<state::app::AppState> state = session->shared_state();
    auto begun = co_await agent_turn_begin(*state, std::move(session_id));
    co_return begun;
}

runtime::Task<Result<void>> agent_turn_end_cmd(platform::AppHandle* app,
                                               std::shared_ptr<state::ProjectSession> session, std::string summary) {
    const std::shared_ptr<state::app::AppState> state = session->shared_state();
    auto ended = co_await agent_turn_end(app, *state, std::move(summary));
    co_return ended;
}

Result<void> register_turn_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    ipc::FirstBindFailure each;
    each(ipc::bind_command(dispatcher, "agent_turn_begin_cmd", &agent_turn_begin_cmd, ipc::arg::app("app"),
                           ipc::arg::session("state"), json<std::string>("sessionId")));
    each(ipc::bind_command(dispatcher, "agent_turn_end_cmd", &agent_turn_end_cmd, ipc::arg::app("app"),
                           ipc::arg::session("state"), json<std::string>("summary")));
    return each.result();
}

}  // namespace tavik::commands::agent_tools
