#include "persistence/save/save_commit.hpp"

#include <exception>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "persistence/dirs.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "state/git_repo.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSaveCommitLogTarget = "tavik_app_lib::commands::project::save_commit";

runtime::Task<void> fill_slot(state::app::AppState& state, std::shared_ptr<state::GitRepo> store) {
    auto slot = co_await state.project.git_repo.write();
    *slot = std::move(store);
}

// Opens the store of `managed` on the blocking pool. A task that aborts is
// reported through `panicked`; the caller handles both outside any catch
// handler (no waiting is allowed inside one).
runtime::Task<Result<std::shared_ptr<state::GitRepo>>> open_store(const fs::path& managed,
                                                                  const WorkspaceLifecycleLock* held, bool& panicked) {
    auto work = [managed, held] {
        return held != nullptr ? state::GitRepo::open_or_init_locked(managed, *held)
                               : state::GitRepo::open_or_init(managed);
    };
    Result<std::shared_ptr<state::GitRepo>> opened = std::unexpected(TavikError::internal("not run"));
    panicked = false;
    try {
        opened = co_await runtime::spawn_blocking(std::move(work));
    } catch (const std::exception& e) {
        log::warn(kSaveCommitLogTarget, std::string("git_repo init task panicked: ") + e.what());
        panicked = true;
    }
    co_return opened;
}

// One folder, whether reached through a link or spelled differently.
bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code error;
    if (fs::equivalent(a, b, error)) return true;
    return fs::weakly_canonical(a, error).lexically_normal() == fs::weakly_canonical(b, error).lexically_normal();
}

std::string_view kind_text(state::CommitKind kind) {
    std::string_view trailer = kind.trailer();
    return trailer.substr(trailer.find(' ') + 1);
}

}  // namespace

runtime::Task<void> install_git_repo(std::optional<fs::path> root, state::app::AppState& state) {
    if (!root) {
        co_await fill_slot(state, nullptr);
        co_return;
    }
    bool panicked = false;
    const fs::path managed = *root / ".tavik";
    auto opened = co_await open_store(managed, nullptr, panicked);
    if (panicked) {
        co_await fill_slot(state, nullptr);
        co_return;
    }
    if (!opened) {
        log::warn(kSaveCommitLogTarget,
                  "Failed to open internal git store for " + utils::lossy_utf8(root->native()) + ": " +
                      opened.error().to_string());
        co_await fill_slot(state, nullptr);
        co_return;
    }
    co_await fill_slot(state, std::move(*opened));
}

runtime::Task<std::shared_ptr<state::GitRepo>> ensure_git_repo(state::app::AppState& state, fs::path target_root,
                                                               const WorkspaceLifecycleLock* held) {
    const fs::path managed = target_root / ".tavik";
    std::shared_ptr<state::GitRepo> cached;
    {
        auto slot = co_await state.project.git_repo.read();
        cached = *slot;
    }
    if (cached && same_folder(cached->path(), managed)) co_return cached;

    bool panicked = false;
    auto opened = co_await open_store(managed, held, panicked);
    std::shared_ptr<state::GitRepo> store;
    if (!panicked && !opened) {
        log::warn(kSaveCommitLogTarget, "Failed to initialize internal git store at " +
                                            utils::lossy_utf8(target_root.native()) + ": " +
                                            opened.error().to_string());
    } else if (!panicked) {
        store = std::move(*opened);
    }
    // The previous project's store never stays in the slot of a window that
    // now saves elsewhere; an empty slot is tried again by the next save.
    if (cached || store) co_await fill_slot(state, store);
    {
        auto last = co_await state.project.last_commit.lock();
        *last = std::nullopt;
    }
    co_return store;
}

namespace {

struct CommitOutcome {
    bool committed = false;
    std::shared_ptr<state::GitRepo> store;
    std::optional<std::string> failure;  // the commit was tried and failed
};

runtime::Task<CommitOutcome> commit_save(state::app::AppState& state, fs::path target_root, std::string project_name,
                                         state::DirtyFiles::Captured dirty, SaveCommitClock now) {
    CommitOutcome outcome;
    // 1. The store of the target folder.
    auto store = co_await ensure_git_repo(state, target_root);
    if (!store) co_return outcome;
    outcome.store = store;

    // 2. Amend when the window's last commit (into this store) is recent.
    // Only that commit is amended: when another commit (the agent's, a
    // branch switch) has become HEAD since, the save makes its own.
    std::optional<std::string> amend_head;
    {
        auto last = co_await state.project.last_commit.lock();
        if (last->has_value() && now() - (*last)->at < AMEND_WINDOW) amend_head = (*last)->id;
    }

    // 3.–4. The message names what the save captured.
    const std::string message = build_commit_message(project_name, dirty.marks, state::CommitKind::UserEdit);

    // 5. On the blocking pool; failures are warnings.
    auto work = [store, message, amend_head]() -> Result<std::optional<state::CommitRecord>> {
        if (amend_head) {
            auto amended = store->amend_if_head(message, *amend_head);
            if (!amended || amended->has_value()) return amended;
        }
        return store->commit_changes(message, state::CommitKind::UserEdit);
    };
    Result<std::optional<state::CommitRecord>> committed = std::nullopt;
    std::optional<std::string> panic;
    try {
        committed = co_await runtime::spawn_blocking(std::move(work));
    } catch (const std::exception& e) {
        panic = e.what();
    }
    if (panic) {
        log::warn(kSaveCommitLogTarget, "history commit task panicked: " + *panic);
        outcome.failure = std::move(panic);
        co_return outcome;
    }
    if (!committed) {
        log::warn(kSaveCommitLogTarget, "history commit failed: " + committed.error().to_string());
        outcome.failure = committed.error().to_string();
        co_return outcome;
    }
    store->note_commit_succeeded();
    if (!committed->has_value()) co_return outcome;

    // 6. Only now are the saved marks consumed; marks made meanwhile stay.
    {
        auto last = co_await state.project.last_commit.lock();
        *last = state::app::LastSaveCommit{now(), std::move((*committed)->id)};
    }
    co_await state.project.dirty->clear_captured(dirty);
    outcome.committed = true;
    co_return outcome;
}

}  // namespace

runtime::Task<bool> commit_save_to_git_inner(state::app::AppState& state, fs::path target_root,
                                             std::string project_name, state::DirtyFiles::Captured dirty,
                                             SaveCommitClock now) {
    auto outcome = co_await commit_save(state, std::move(target_root), std::move(project_name), std::move(dirty),
                                        std::move(now));
    co_return outcome.committed;
}

runtime::Task<void> commit_save_to_git(platform::AppHandle* app, state::app::AppState& state, fs::path target_root,
                                       std::string project_name, state::DirtyFiles::Captured dirty,
                                       SaveCommitClock now) {
    auto outcome = co_await commit_save(state, std::move(target_root), std::move(project_name), std::move(dirty),
                                        std::move(now));
    if (outcome.committed) emit_history_updated(app);
    if (outcome.failure && outcome.store && outcome.store->note_commit_failed() && app != nullptr) {
        app->emit_all(HISTORY_COMMIT_FAILED_EVENT,
                      nlohmann::json{{"message", utils::lossy_utf8(*outcome.failure)}});
    }
}

void emit_history_updated(platform::AppHandle* app) {
    if (app != nullptr) app->emit_all(HISTORY_UPDATED_EVENT, nullptr);
}

std::string build_commit_message(std::string_view name, const state::DirtyFiles::Marks& dirty,
                                 state::CommitKind kind) {
    std::string summary;
    auto add = [&summary](std::string_view part) {
        if (!summary.empty()) summary += ", ";
        summary += part;
    };
    if (!dirty.sequences.empty()) add(std::to_string(dirty.sequences.size()) + " sequence(s)");
    if (dirty.media_index) add("media index");
    if (dirty.project_header) add("project header");
    if (dirty.meta) add("meta");
    if (summary.empty()) summary = "no structural changes";

    std::string one_line_name(name);
    for (char& c : one_line_name) {
        if (c == '\n' || c == '\r') c = ' ';
    }

    const std::string_view kind_name = kind_text(kind);
    std::string message;
    message += kind_name;
    message += ": save ";
    message += one_line_name;
    message += " (";
    message += summary;
    message += ")\n\nkind: ";
    message += kind_name;
    if (!dirty.sequences.empty()) {
        message += "\nsequences: ";
        bool first = true;
        for (const auto& id : dirty.sequences) {
            if (!first) message += ',';
            message += id.to_string();
            first = false;
        }
    }
    return message;
}

}  // namespace tavik::commands::project
