#include "commands/project/save_commit.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "state/app/app_state.hpp"
#include "state/git_repo.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::save_commit";

runtime::Task<void> fill_slot(state::app::AppState& state, std::shared_ptr<state::GitRepo> store) {
    auto slot = co_await state.project.git_repo.write();
    *slot = std::move(store);
}

}  // namespace

runtime::Task<void> install_git_repo(std::optional<fs::path> root, state::app::AppState& state) {
    if (!root) {
        co_await fill_slot(state, nullptr);
        co_return;
    }
    const fs::path managed = *root / ".tavik";
    auto work = [&managed] { return state::GitRepo::open_or_init(managed); };
    // A task that aborts is a failure like any other; the slot is emptied
    // below, outside the handler (no waiting is allowed inside one).
    Result<std::shared_ptr<state::GitRepo>> opened = std::unexpected(TavikError::internal("not run"));
    bool panicked = false;
    try {
        opened = co_await runtime::spawn_blocking(std::move(work));
    } catch (const std::exception& e) {
        log::warn(kLogTarget, std::string("git_repo init task panicked: ") + e.what());
        panicked = true;
    }
    if (panicked) {
        co_await fill_slot(state, nullptr);
        co_return;
    }
    if (!opened) {
        log::warn(kLogTarget, "Failed to open internal git store for " + utils::lossy_utf8(root->native()) + ": " +
                                  opened.error().to_string());
        co_await fill_slot(state, nullptr);
        co_return;
    }
    co_await fill_slot(state, std::move(*opened));
}

}  // namespace tavik::commands::project
