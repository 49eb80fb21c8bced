#include "commands/media/folders.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "commands/media/bin_state.hpp"
#include "commands/project/active_root.hpp"
#include "commands/project/file_move.hpp"
#include "commands/project/folder_dirs.hpp"
#include "commands/project/media_actions.hpp"
#include "commands/sequence/history_actions.hpp"
#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/log.hpp"
#include "utils/log_span.hpp"
#include "utils/path_components.hpp"

namespace tavik::commands::media::folders {

namespace fs = std::filesystem;
namespace ua = state::undo_action;

namespace {

constexpr std::string_view kLog = "tavik_app_lib::commands::media::folders";

void collect_below(const utils::Uuid& id, const std::vector<types::MediaFolder>& bins, std::vector<utils::Uuid>& out) {
    for (const types::MediaFolder& bin : bins) {
        if (bin.parent_id == id) {
            out.push_back(bin.id);
            collect_below(bin.id, bins, out);
        }
    }
}

}  // namespace

std::vector<utils::Uuid> collect_descendant_folder_ids(const utils::Uuid& bin_id,
                                                       const std::vector<types::MediaFolder>& bins) {
    std::vector<utils::Uuid> out;
    collect_below(bin_id, bins, out);
    return out;
}

std::vector<Membership> memberships_of(const std::vector<types::MediaItem>& items,
                                       const std::vector<utils::Uuid>& item_ids) {
    const std::set<utils::Uuid> wanted(item_ids.begin(), item_ids.end());
    std::vector<Membership> out;
    for (const types::MediaItem& item : items) {
        if (wanted.contains(item.id)) out.push_back({item.id, item.folder_id});
    }
    return out;
}

BinLayoutEntry bin_layout_entry(std::string label, std::vector<types::MediaFolder> bins_before,
                                std::vector<types::MediaFolder> bins_after, std::vector<Membership> before,
                                std::vector<Membership> after) {
    BinLayoutEntry entry;
    entry.label = std::move(label);
    entry.forward.push_back(ua::RestoreMediaBins{std::move(bins_after), std::move(after)});
    entry.inverse.push_back(ua::RestoreMediaBins{std::move(bins_before), std::move(before)});
    return entry;
}

Result<std::vector<project::FolderMove>> mirror_folder_tree(types::ProjectState& project,
                                                            const std::vector<types::MediaFolder>& bins_before) {
    const std::optional<std::string> root = project::media_actions::project_root_of(project);
    if (!root) return std::vector<project::FolderMove>{};
    auto moves = project::reconcile_folder_dirs(*root, bins_before, project.media_folders);
    if (!moves) {
        project.media_folders = bins_before;
        return std::unexpected(std::move(moves.error()));
    }
    for (const auto& [from, to] : *moves) {
        project::media_actions::update_project_media_paths(project, from, to);
        if (auto rebound = project::media_bin_index::rebind(*root, from, to); !rebound) {
            log::warn(kLog, "bin index rebind after a bin folder move failed",
                      {{"error", rebound.error().to_string()}, {"from", from.string()}, {"to", to.string()}});
        }
    }
    return moves;
}

runtime::Task<Result<void>> delete_media_folder(std::shared_ptr<state::ProjectSession> session,
                                                std::string folder_id) {
    const log::Span span(log::Level::info, std::string(kLog), "delete_media_folder", {{"folderId", folder_id}});
    const std::optional<utils::Uuid> id = utils::Uuid::parse(folder_id);
    if (!id) {
        co_return std::unexpected(
            TavikError::edit_rejected("invalid folder_id: invalid UUID '" + folder_id + "'"));
    }
    state::app::AppState& app = session->state();
    auto lifecycle = co_await app.project.lifecycle->lock();
    {
        auto stack = co_await app.project.undo.lock();
        auto project = co_await app.project.project.write();

        const auto& bins = project->media_folders;
        const auto target = std::find_if(bins.begin(), bins.end(), [&](const auto& b) { return b.id == *id; });
        if (target == bins.end()) co_return std::unexpected(TavikError::edit_rejected("folder " + folder_id + " not found"));
        const std::optional<utils::Uuid> parent_id = target->parent_id;

        std::vector<utils::Uuid> deleted = collect_descendant_folder_ids(*id, bins);
        deleted.push_back(*id);
        const std::set<utils::Uuid> deleted_set(deleted.begin(), deleted.end());
        const std::vector<types::MediaFolder> bins_before = bins;
        std::vector<utils::Uuid> affected;
        for (const auto& item : project->media_items) {
            if (item.folder_id && deleted_set.contains(*item.folder_id)) affected.push_back(item.id);
        }
        std::vector<Membership> memberships_before = memberships_of(project->media_items, affected);
        std::vector<std::pair<std::string, std::string>> moves;

        const std::optional<std::string> root = project::media_actions::project_root_of(*project);
        std::error_code ec;
        const fs::path canonical_root = root ? fs::canonical(*root, ec) : fs::path();
        if (root && !ec) {
            auto relative = project::folder_relative_dir(bins, parent_id);
            if (!relative) co_return std::unexpected(std::move(relative.error()));
            const fs::path destination = canonical_root / *relative;
            fs::create_directories(destination, ec);  // a failure shows in the moves below

            std::vector<std::string> files;
            for (const auto& item : project->media_items) {
                if (!item.folder_id || !deleted_set.contains(*item.folder_id) || item.is_offline) continue;
                const fs::path resolved = fs::canonical(item.file_path, ec);
                std::string rest;
                if (!ec && utils::strip_path_prefix(resolved.native(), canonical_root.native(), rest)) {
                    files.push_back(item.file_path);
                }
            }
            const fs::path root_path(*root);
            for (const std::string& file : files) {
                const fs::path source(file);
                auto moved = co_await project::move_entry_committed(root_path, canonical_root, source, destination);
                if (!moved) {
                    log::warn(kLog, "bin delete could not move a file up; its directory stays",
                              {{"error", moved.error().to_string()}, {"file", file}});
                    continue;
                }
                if (!*moved) continue;
                project::media_actions::update_project_media_paths(*project, source, **moved);
                moves.emplace_back(file, (*moved)->string());
            }
        }

        for (auto& item : project->media_items) {
            if (item.folder_id && deleted_set.contains(*item.folder_id)) item.folder_id = parent_id;
        }
        std::erase_if(project->media_folders, [&](const auto& b) { return deleted_set.contains(b.id); });
        project->is_dirty = true;
        if (auto mirrored = mirror_folder_tree(*project, bins_before); !mirrored) {
            co_return std::unexpected(std::move(mirrored.error()));
        }
        std::vector<Membership> memberships_after = memberships_of(project->media_items, affected);

        sequence::history_actions::begin_sequence_group(*stack, "Delete Bin", std::nullopt);
        for (const auto& [from, to] : moves) {
            stack->push_to_group({ua::MoveProjectEntry{from, to}}, {ua::MoveProjectEntry{to, from}});
        }
        BinLayoutEntry layout = bin_layout_entry("Delete Bin", bins_before, project->media_folders,
                                                 std::move(memberships_before), std::move(memberships_after));
        stack->push_to_group(std::move(layout.forward), std::move(layout.inverse));
        sequence::history_actions::close_bookend(*stack, std::nullopt);

        const std::string reason = "delete-bin";
        auto persisted = co_await bin_state::persist(app, *project, reason);
        if (!persisted) co_return std::unexpected(std::move(persisted.error()));
    }
    co_await app.project.dirty->mark_meta();
    co_await app.project.dirty->mark_media_index();
    co_return Result<void>{};
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "delete_media_folder", &delete_media_folder, ipc::arg::session("state"),
                             ipc::arg::json<std::string>("folderId"));
}

}  // namespace tavik::commands::media::folders
