#include "media/import_inner.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "media/import/pipeline.hpp"
#include "persistence/active_root.hpp"
#include "state/app/app_state.hpp"

namespace tavik::commands::media {

namespace {

namespace fs = std::filesystem;

// The open project must be the folder the caller expects, compared by
// canonical path so that a link to it passes.
runtime::Task<Result<void>> check_expected_root(state::app::AppState& state, const std::string& expected) {
    const std::optional<std::string> open = co_await project::media_actions::active_project_root(state);
    if (!open) co_return std::unexpected(TavikError::edit_rejected("no project is open"));
    std::error_code ec;
    const fs::path open_canonical = fs::canonical(fs::path(*open), ec);
    if (ec) co_return std::unexpected(TavikError::from_io(ec, os_error_text(ec.value())));
    const fs::path expected_canonical = fs::canonical(fs::path(expected), ec);
    if (ec) co_return std::unexpected(TavikError::from_io(ec, os_error_text(ec.value())));
    if (open_canonical != expected_canonical) {
        co_return std::unexpected(TavikError::edit_rejected("project changed while importing media"));
    }
    co_return Result<void>{};
}

import::Placement placement_for(std::optional<utils::Uuid> bin, std::optional<bool> copy_on_paste) {
    if (!copy_on_paste) {
        if (bin) return {import::Placement::Bin{*bin}};
        return {import::Placement::Root{}};
    }
    if (*copy_on_paste) return {import::Placement::PasteCopy{bin}};
    return {import::Placement::PasteReference{bin}};
}

// The checks both entries make under the lifecycle lock, and where the
// files go.
runtime::Task<Result<import::Placement>> checked_placement(state::app::AppState& state,
                                                           const std::optional<std::string>& expected_project_root,
                                                           std::optional<utils::Uuid> folder_id,
                                                           std::optional<bool> copy_on_paste) {
    if (!expected_project_root && copy_on_paste) {
        co_return std::unexpected(TavikError::edit_rejected("clipboard import requires a project"));
    }
    if (expected_project_root) {
        auto checked = co_await check_expected_root(state, *expected_project_root);
        if (!checked) co_return std::unexpected(std::move(checked.error()));
    }

    std::optional<utils::Uuid> bin;
    if (folder_id) {
        auto project = co_await state.project.project.read();
        const bool exists = std::any_of(project->media_folders.begin(), project->media_folders.end(),
                                        [&](const types::MediaFolder& f) { return f.id == *folder_id; });
        if (exists) bin = folder_id;
    }
    co_return placement_for(bin, copy_on_paste);
}

}  // namespace

runtime::Task<Result<std::vector<types::MediaItem>>> import_media_with_mode(
    platform::AppHandle& app, state::app::AppState& state, std::vector<std::string> paths,
    std::optional<std::string> expected_project_root, std::optional<utils::Uuid> folder_id,
    std::optional<bool> copy_on_paste) {
    // Held until the import returns: no open, save, restore or other import
    // of this project can replace it while files are copied and probed.
    state::LifecycleGuard guard = co_await state.project.lifecycle->lock();
    auto placement = co_await checked_placement(state, expected_project_root, folder_id, copy_on_paste);
    if (!placement) co_return std::unexpected(std::move(placement.error()));
    auto items = co_await import::import_paths_into(app, state, std::move(paths), std::move(*placement));
    co_return items;
}

runtime::Task<Result<import::ImportOutcome>> import_media_each(platform::AppHandle& app,
                                                               state::app::AppState& state,
                                                               std::vector<std::string> paths,
                                                               std::optional<std::string> expected_project_root,
                                                               std::optional<utils::Uuid> folder_id,
                                                               std::optional<bool> copy_on_paste) {
    state::LifecycleGuard guard = co_await state.project.lifecycle->lock();
    auto placement = co_await checked_placement(state, expected_project_root, folder_id, copy_on_paste);
    if (!placement) co_return std::unexpected(std::move(placement.error()));
    auto outcome = co_await import::import_paths_each(app, state, std::move(paths), std::move(*placement));
    co_return outcome;
}

runtime::Task<Result<std::vector<types::MediaItem>>> import_media_inner(
    platform::AppHandle& app, state::app::AppState& state, std::vector<std::string> paths,
    std::optional<std::string> expected_project_root, std::optional<utils::Uuid> folder_id,
    std::optional<types::ImportMode>) {
    auto items = co_await import_media_with_mode(app, state, std::move(paths), std::move(expected_project_root),
                                                 folder_id, std::nullopt);
    co_return items;
}

}  // namespace tavik::commands::media
