#include "persistence/save/save_as_attempt.hpp"

#include <memory>
#include <optional>
#include <system_error>

#include "persistence/dirs.hpp"
#include "persistence/workspace/workspace_root.hpp"
#include "state/app/app_state.hpp"
#include "state/git_repo.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSaveAsLogTarget = "tavik_app_lib::commands::project::save_as_attempt";

bool entry_present(const fs::path& path, bool& unknown) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) unknown = true;
    return !ec && fs::exists(status);
}

bool is_store_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

}  // namespace

runtime::Task<SaveAsAttempt> begin_save_as_attempt(state::app::AppState& state, fs::path root) {
    std::optional<fs::path> current;
    {
        auto project = co_await state.project.project.read();
        current = workspace_root_for_project(*project);
    }
    auto look = [current = std::move(current), root = std::move(root)]() {
        SaveAsAttempt attempt{root, false, true};
        bool unknown = false;
        attempt.folder_existed = entry_present(root, unknown);
        const bool sidecar = attempt.folder_existed && entry_present(root / ".tavik", unknown);
        if (unknown || sidecar) return attempt;
        if (current && attempt.folder_existed) {
            auto same = same_workspace_root(*current, root);
            if (!same || *same) return attempt;
        }
        attempt.undoable = true;
        return attempt;
    };
    co_return co_await runtime::spawn_blocking(std::move(look));
}

runtime::Task<void> undo_failed_save_as(state::app::AppState& state, SaveAsAttempt attempt) {
    if (!attempt.undoable) co_return;
    const fs::path sidecar = attempt.root / ".tavik";
    std::shared_ptr<state::GitRepo> store;
    {
        auto slot = co_await state.project.git_repo.read();
        store = *slot;
    }
    // Without this window's store in the folder the attempt stopped before
    // it wrote there: a `.tavik` found now is somebody else's.
    if (!store || !is_store_folder(store->path(), sidecar)) co_return;
    {
        auto slot = co_await state.project.git_repo.write();
        if (*slot == store) *slot = nullptr;
    }
    store.reset();

    auto undo = [attempt]() {
        auto tried = try_workspace_lifecycle_lock(attempt.root);
        if (!tried || !*tried) {
            log::warn(kSaveAsLogTarget, "a failed Save As left its files: the folder is busy",
                      {{"root", utils::lossy_utf8(attempt.root.native())}});
            return;
        }
        std::error_code ec;
        fs::remove_all(attempt.root / ".tavik", ec);
        if (ec) {
            log::warn(kSaveAsLogTarget, "could not remove what a failed Save As wrote",
                      {{"root", utils::lossy_utf8(attempt.root.native())}, {"error", ec.message()}});
            return;
        }
        // Removed only while empty: nothing put there by anyone else goes.
        if (!attempt.folder_existed) fs::remove(attempt.root, ec);
        log::info(kSaveAsLogTarget, "removed what a failed Save As wrote",
                  {{"root", utils::lossy_utf8(attempt.root.native())}});
    };
    co_await runtime::spawn_blocking(std::move(undo));
}

}  // namespace tavik::commands::project
