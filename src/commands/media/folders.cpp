#include "commands/media/folders.hpp"
#include "utils/json/value.hpp"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "media/bin_state.hpp"
#include "persistence/active_root.hpp"
#include "commands/project/file_move.hpp"
#include "persistence/folder_dirs.hpp"
#include "persistence/folder_dirs_reconcile.hpp"
#include "persistence/media/media_actions.hpp"
#include "sequence/history_actions.hpp"
#include "sequence/sequence_edit.hpp"
#include "ipc/bind.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "utils/log.hpp"
#include "utils/log_span.hpp"
#include "utils/path_components.hpp"

namespace tavik::commands::media::folders {

namespace fs = std::filesystem;
namespace ua = state::undo_action;
namespace history = sequence::history_actions;

namespace {

constexpr std::string_view kLog = "tavik_app_lib::commands::media::folders";

// Candidates after the plain name: "{} (1)" to "{} (999)".
constexpr unsigned kMaxNameCounter = 999;

Result<utils::Uuid> parse_id(const std::string& text, std::string_view argument) {
    if (auto id = utils::Uuid::parse(text)) return *id;
    return std::unexpected(
        TavikError::edit_rejected("invalid " + std::string(argument) + ": invalid UUID '" + text + "'"));
}

Result<std::optional<utils::Uuid>> parse_optional_id(const std::optional<std::string>& text,
                                                     std::string_view argument) {
    if (!text) return std::optional<utils::Uuid>{};
    auto id = parse_id(*text, argument);
    if (!id) return std::unexpected(std::move(id.error()));
    return std::optional<utils::Uuid>(*id);
}

// The first text that does not parse decides.
Result<std::vector<utils::Uuid>> parse_ids(const std::vector<std::string>& texts, std::string_view argument) {
    std::vector<utils::Uuid> ids;
    ids.reserve(texts.size());
    for (const std::string& text : texts) {
        auto id = parse_id(text, argument);
        if (!id) return std::unexpected(std::move(id.error()));
        ids.push_back(*id);
    }
    return ids;
}

bool has_bin(const std::vector<types::MediaFolder>& bins, const utils::Uuid& id) {
    return std::ranges::any_of(bins, [&](const types::MediaFolder& bin) { return bin.id == id; });
}

// Something (a file, a directory, a dangling link) is at `path`; a place
// that cannot be looked at counts as taken, so a name is never handed out
// over an entry we could not see.
bool occupied(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::not_found) return false;
    return true;
}

// Records a bin change as one entry, or into the group the caller opened.
void record_layout(state::UndoStack& stack, BinLayoutEntry entry) {
    stack.record(std::move(entry.label), std::move(entry.forward), std::move(entry.inverse));
}

}  // namespace

std::vector<utils::Uuid> collect_descendant_folder_ids(const utils::Uuid& bin_id,
                                                       const std::vector<types::MediaFolder>& bins) {
    // Depth first without recursion (a bin tree read from a file may be
    // deep): an id is taken once, when first found under its parent, so a
    // cycle of parent links ends; it is listed when it comes off the stack.
    std::vector<utils::Uuid> out;
    std::set<utils::Uuid> taken;
    std::vector<std::pair<utils::Uuid, bool>> stack{{bin_id, false}};
    while (!stack.empty()) {
        const auto [id, list] = stack.back();
        stack.pop_back();
        if (list) out.push_back(id);
        const std::size_t first = stack.size();
        for (const types::MediaFolder& bin : bins) {
            if (bin.parent_id == id && taken.insert(bin.id).second) stack.emplace_back(bin.id, true);
        }
        std::reverse(stack.begin() + static_cast<std::ptrdiff_t>(first), stack.end());
    }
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

Result<std::string> destination_folder_name(const types::ProjectState& project,
                                            const std::optional<utils::Uuid>& parent, std::string_view requested,
                                            const std::optional<utils::Uuid>& excluded,
                                            const std::optional<std::string>& current) {
    std::set<std::string> siblings;
    for (const types::MediaFolder& bin : project.media_folders) {
        if (bin.parent_id != parent) continue;
        if (excluded && bin.id == *excluded) continue;
        siblings.insert(bin.name);
    }
    std::optional<fs::path> parent_dir;
    if (const auto root = project::media_actions::project_root_of(project)) {
        auto relative = project::folder_relative_dir(project.media_folders, parent);
        if (!relative) return std::unexpected(std::move(relative.error()));
        parent_dir = fs::path(*root) / *relative;
    }
    const std::string base = project::safe_path_component(requested);
    auto free = [&](const std::string& candidate) {
        if (current && candidate == *current) return true;
        if (siblings.contains(candidate)) return false;
        return !parent_dir || !occupied(*parent_dir / candidate);
    };
    if (free(base)) return base;
    for (unsigned n = 1; n <= kMaxNameCounter; ++n) {
        std::string candidate = base + " (" + std::to_string(n) + ")";
        if (free(candidate)) return candidate;
    }
    return base + " (" + utils::Uuid::v4().to_string() + ")";
}

std::expected<void, std::string> validate_folder_move(const std::vector<utils::Uuid>& ids,
                                                      const std::optional<utils::Uuid>& target,
                                                      const std::vector<types::MediaFolder>& bins) {
    if (target && !has_bin(bins, *target)) return std::unexpected("target folder " + target->to_string() + " not found");
    for (const utils::Uuid& id : ids) {
        if (!has_bin(bins, id)) return std::unexpected("folder " + id.to_string() + " not found");
        if (!target) continue;
        if (id == *target) return std::unexpected(std::string("a bin cannot be moved into itself"));
        const std::vector<utils::Uuid> below = collect_descendant_folder_ids(id, bins);
        if (std::ranges::find(below, *target) != below.end()) {
            return std::unexpected(std::string("a bin cannot be moved into one of its own bins"));
        }
    }
    return {};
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
            log::warn(kLog, "legacy bin index rebind after folder mirror failed",
                      {{"error", rebound.error().to_string()}, {"from", from.string()}});
        }
    }
    return moves;
}

// ---- commands ---------------------------------------------------------------

runtime::Task<Result<std::vector<types::MediaFolder>>> list_media_folders(
    std::shared_ptr<state::ProjectSession> session, std::optional<std::string> parent_id) {
    auto parent = parse_optional_id(parent_id, "parent_id");
    if (!parent) co_return std::unexpected(std::move(parent.error()));
    auto project = co_await session->state().project.project.read();
    std::vector<types::MediaFolder> out;
    for (const types::MediaFolder& bin : project->media_folders) {
        if (bin.parent_id == *parent) out.push_back(bin);
    }
    co_return out;
}

runtime::Task<Result<types::MediaFolder>> create_media_folder_inner_locked(std::string name,
                                                                           std::optional<std::string> parent_id,
                                                                           state::app::AppState& state) {
    auto parent = parse_optional_id(parent_id, "parent_id");
    if (!parent) co_return std::unexpected(std::move(parent.error()));
    types::MediaFolder created;
    {
        commands::sequence::HistoryLock locks = co_await commands::sequence::HistoryLock::with_project(state);
        state::UndoStack* stack = &locks.history();
        types::ProjectState* project = &locks.project();
        if (*parent && !has_bin(project->media_folders, **parent)) {
            co_return std::unexpected(TavikError::edit_rejected("parent folder " + (*parent)->to_string() + " not found"));
        }
        created.id = utils::Uuid::v4();
        created.parent_id = *parent;
        auto named = destination_folder_name(*project, *parent, name, std::nullopt, std::nullopt);
        if (!named) co_return std::unexpected(std::move(named.error()));
        created.name = std::move(*named);

        const std::vector<types::MediaFolder> before = project->media_folders;
        const bool was_dirty = project->is_dirty;
        project->media_folders.push_back(created);
        project->is_dirty = true;
        if (auto mirrored = mirror_folder_tree(*project, before); !mirrored) {
            project->is_dirty = was_dirty;  // the bins are as they were
            co_return std::unexpected(std::move(mirrored.error()));
        }
        record_layout(*stack, bin_layout_entry("New Bin", before, project->media_folders, {}, {}));
        std::string kind = "media-bin-create-folder";
        auto persisted = co_await bin_state::persist(state, *project, std::move(kind));
        if (!persisted) co_return std::unexpected(std::move(persisted.error()));
    }
    co_await state.project.dirty->mark_meta();
    co_return created;
}

runtime::Task<Result<types::MediaFolder>> create_media_folder(std::shared_ptr<state::ProjectSession> session,
                                                              std::string name, std::optional<std::string> parent_id) {
    const log::Span span(log::Level::info, std::string(kLog), "create_media_folder", {{"name", name}});
    state::app::AppState& state = session->state();
    auto lifecycle = co_await state.project.lifecycle->lock();
    co_return co_await create_media_folder_inner_locked(std::move(name), std::move(parent_id), state);
}

runtime::Task<Result<void>> rename_media_folder(std::shared_ptr<state::ProjectSession> session,
                                                std::string folder_id, std::string new_name) {
    const log::Span span(log::Level::info, std::string(kLog), "rename_media_folder", {{"folderId", folder_id}});
    auto id = parse_id(folder_id, "folder_id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    state::app::AppState& state = session->state();
    auto lifecycle = co_await state.project.lifecycle->lock();
    {
        commands::sequence::HistoryLock locks = co_await commands::sequence::HistoryLock::with_project(state);
        state::UndoStack* stack = &locks.history();
        types::ProjectState* project = &locks.project();
        const std::vector<types::MediaFolder> before = project->media_folders;
        auto bin = std::ranges::find(project->media_folders, *id, &types::MediaFolder::id);
        if (bin == project->media_folders.end()) {
            co_return std::unexpected(TavikError::edit_rejected("folder " + folder_id + " not found"));
        }
        auto named = destination_folder_name(*project, bin->parent_id, new_name, bin->id, bin->name);
        if (!named) co_return std::unexpected(std::move(named.error()));
        const bool was_dirty = project->is_dirty;
        bin->name = std::move(*named);
        project->is_dirty = true;
        if (auto mirrored = mirror_folder_tree(*project, before); !mirrored) {
            project->is_dirty = was_dirty;
            co_return std::unexpected(std::move(mirrored.error()));
        }
        record_layout(*stack, bin_layout_entry("Rename Bin", before, project->media_folders, {}, {}));
        std::string kind = "media-bin-rename-folder";
        auto persisted = co_await bin_state::persist(state, *project, std::move(kind));
        if (!persisted) co_return std::unexpected(std::move(persisted.error()));
    }
    co_await state.project.dirty->mark_meta();
    co_return Result<void>{};
}

runtime::Task<Result<void>> move_media_folders(std::shared_ptr<state::ProjectSession> session,
                                               std::vector<std::string> folder_ids,
                                               std::optional<std::string> target_folder_id) {
    const log::Span span(log::Level::info, std::string(kLog), "move_media_folders",
                         {{"count", std::to_string(folder_ids.size())}});
    auto target = parse_optional_id(target_folder_id, "target_folder_id");
    if (!target) co_return std::unexpected(std::move(target.error()));
    auto ids = parse_ids(folder_ids, "folder_id");
    if (!ids) co_return std::unexpected(std::move(ids.error()));
    state::app::AppState& state = session->state();
    auto lifecycle = co_await state.project.lifecycle->lock();
    {
        commands::sequence::HistoryLock locks = co_await commands::sequence::HistoryLock::with_project(state);
        state::UndoStack* stack = &locks.history();
        types::ProjectState* project = &locks.project();
        if (auto valid = validate_folder_move(*ids, *target, project->media_folders); !valid) {
            co_return std::unexpected(TavikError::edit_rejected(valid.error()));
        }
        const std::vector<types::MediaFolder> before = project->media_folders;
        const std::set<utils::Uuid> wanted(ids->begin(), ids->end());
        std::vector<std::size_t> moving;
        for (std::size_t i = 0; i < project->media_folders.size(); ++i) {
            const types::MediaFolder& bin = project->media_folders[i];
            if (wanted.contains(bin.id) && bin.parent_id != *target) moving.push_back(i);
        }
        if (moving.empty()) co_return Result<void>{};

        // Each bin is named against the target's bins as they are by then,
        // those moved in before it included.
        for (const std::size_t i : moving) {
            types::MediaFolder& bin = project->media_folders[i];
            auto named = destination_folder_name(*project, *target, bin.name, bin.id, std::nullopt);
            if (!named) {
                project->media_folders = before;
                co_return std::unexpected(std::move(named.error()));
            }
            bin.parent_id = *target;
            bin.name = std::move(*named);
        }
        const bool was_dirty = project->is_dirty;
        project->is_dirty = true;
        if (auto mirrored = mirror_folder_tree(*project, before); !mirrored) {
            project->is_dirty = was_dirty;
            co_return std::unexpected(std::move(mirrored.error()));
        }
        record_layout(*stack, bin_layout_entry("Move Bin", before, project->media_folders, {}, {}));
        std::string kind = "media-bin-move-folder";
        auto persisted = co_await bin_state::persist(state, *project, std::move(kind));
        if (!persisted) co_return std::unexpected(std::move(persisted.error()));
    }
    co_await state.project.dirty->mark_meta();
    co_return Result<void>{};
}

namespace {

// One item to move, as it was when the command started.
struct BinMove {
    utils::Uuid media_id;
    std::string file_path;
    std::optional<utils::Uuid> folder_id;
    bool is_offline = false;
};

}  // namespace

runtime::Task<Result<void>> move_media_to_folder_inner_locked(state::app::AppState& state,
                                                              std::vector<std::string> media_ids,
                                                              std::optional<std::string> target_folder_id) {
    auto target_id = parse_optional_id(target_folder_id, "target_folder_id");
    if (!target_id) co_return std::unexpected(std::move(target_id.error()));
    const std::optional<utils::Uuid> target = *target_id;
    auto ids = parse_ids(media_ids, "media_id");
    if (!ids) co_return std::unexpected(std::move(ids.error()));

    std::optional<TavikError> move_error;
    {
        commands::sequence::HistoryLock locks = co_await commands::sequence::HistoryLock::with_project(state);
        state::UndoStack* stack = &locks.history();
        types::ProjectState* project = &locks.project();
        if (target && !has_bin(project->media_folders, *target)) {
            co_return std::unexpected(TavikError::edit_rejected("target folder " + target->to_string() + " not found"));
        }

        // Files move only when the project folder resolves; the bins change
        // either way.
        std::optional<fs::path> root;
        fs::path canonical_root;
        fs::path bin_dir;
        if (const auto root_text = project::media_actions::project_root_of(*project)) {
            auto resolve = [folder = fs::path(*root_text)]() {
                std::error_code ec;
                fs::path canonical = fs::canonical(folder, ec);
                return ec ? std::optional<fs::path>() : std::optional<fs::path>(std::move(canonical));
            };
            auto resolving = runtime::spawn_blocking(resolve);
            const std::optional<fs::path> resolved = co_await std::move(resolving);
            if (resolved) {
                auto relative = project::folder_relative_dir(project->media_folders, target);
                if (!relative) co_return std::unexpected(std::move(relative.error()));
                root = fs::path(*root_text);
                canonical_root = *resolved;
                bin_dir = canonical_root / *relative;
                std::error_code ec;
                fs::create_directories(bin_dir, ec);
                if (ec) co_return std::unexpected(TavikError::io("create bin directory: " + os_error_text(ec.value())));
            }
        }

        const std::set<utils::Uuid> wanted(ids->begin(), ids->end());
        std::vector<BinMove> moves;
        for (const types::MediaItem& item : project->media_items) {
            if (wanted.contains(item.id)) moves.push_back({item.id, item.file_path, item.folder_id, item.is_offline});
        }

        history::begin_sequence_group(*stack, "Move to Bin", std::nullopt);
        for (const BinMove& move : moves) {
            if (root && !move.is_offline) {
                std::error_code ec;
                const fs::path resolved = fs::canonical(move.file_path, ec);
                std::string rest;
                if (!ec && utils::strip_path_prefix(resolved.native(), canonical_root.native(), rest)) {
                    auto moved = co_await project::move_entry_committed(*root, canonical_root, fs::path(move.file_path),
                                                                        bin_dir);
                    if (!moved) {
                        move_error = std::move(moved.error());
                        break;
                    }
                    if (*moved) {
                        const fs::path from(move.file_path);
                        project::media_actions::update_project_media_paths(*project, from, **moved);
                        history::push_to_group(*stack, {ua::MoveProjectEntry{move.file_path, (*moved)->string()}},
                                               {ua::MoveProjectEntry{(*moved)->string(), move.file_path}});
                    }
                }
            }
            auto item = std::ranges::find(project->media_items, move.media_id, &types::MediaItem::id);
            if (item == project->media_items.end()) continue;
            item->folder_id = target;
            history::push_to_group(*stack, {ua::SetMediaPlacement{target, item->is_offline, move.media_id}},
                                   {ua::SetMediaPlacement{move.folder_id, move.is_offline, move.media_id}});
        }
        history::close_bookend(*stack, std::nullopt);

        project->is_dirty = true;
        std::string kind = "media-bin-move-files";
        auto persisted = co_await bin_state::persist(state, *project, std::move(kind));
        if (!persisted) co_return std::unexpected(std::move(persisted.error()));
    }
    co_await state.project.dirty->mark_media_index();
    co_await project::persist_media_index_after_move(state);
    if (move_error) co_return std::unexpected(std::move(*move_error));
    co_return Result<void>{};
}

runtime::Task<Result<void>> move_media_to_folder_inner(state::app::AppState& state,
                                                       std::vector<std::string> media_ids,
                                                       std::optional<std::string> target_folder_id) {
    auto lifecycle = co_await state.project.lifecycle->lock();
    co_return co_await move_media_to_folder_inner_locked(state, std::move(media_ids), std::move(target_folder_id));
}

runtime::Task<Result<void>> move_media_to_folder(std::shared_ptr<state::ProjectSession> session,
                                                 std::vector<std::string> media_ids,
                                                 std::optional<std::string> target_folder_id) {
    const log::Span span(log::Level::info, std::string(kLog), "move_media_to_folder",
                         {{"count", std::to_string(media_ids.size())}});
    co_return co_await move_media_to_folder_inner(session->state(), std::move(media_ids), std::move(target_folder_id));
}

runtime::Task<Result<MediaFolderDeleteInspection>> inspect_media_folder_delete(
    std::shared_ptr<state::ProjectSession> session, std::vector<std::string> folder_ids) {
    auto ids = parse_ids(folder_ids, "folder_id");
    if (!ids) co_return std::unexpected(std::move(ids.error()));
    MediaFolderDeleteInspection inspection;
    std::vector<std::string> paths;
    {
        auto project = co_await session->state().project.project.read();
        std::set<utils::Uuid> covered;
        for (std::size_t i = 0; i < ids->size(); ++i) {
            const utils::Uuid& id = (*ids)[i];
            if (!has_bin(project->media_folders, id)) {
                co_return std::unexpected(TavikError::edit_rejected("folder " + folder_ids[i] + " not found"));
            }
            covered.insert(id);
            for (const utils::Uuid& below : collect_descendant_folder_ids(id, project->media_folders)) {
                covered.insert(below);
            }
        }
        inspection.folder_count = covered.size();
        for (const types::MediaItem& item : project->media_items) {
            if (!item.folder_id || !covered.contains(*item.folder_id)) continue;
            inspection.media_ids.push_back(item.id.to_string());
            paths.push_back(item.file_path);
        }
        inspection.file_count = inspection.media_ids.size();
    }
    // Sizes are read off the document lock and off the async workers.
    auto sum = [paths = std::move(paths)]() {
        std::uint64_t total = 0;
        for (const std::string& path : paths) {
            std::error_code ec;
            const std::uintmax_t size = fs::file_size(path, ec);
            if (!ec) total += size;
        }
        return total;
    };
    auto summing = runtime::spawn_blocking(std::move(sum));
    inspection.total_bytes = co_await std::move(summing);
    co_return inspection;
}

runtime::Task<Result<void>> delete_media_folder(std::shared_ptr<state::ProjectSession> session,
                                                std::string folder_id) {
    const log::Span span(log::Level::info, std::string(kLog), "delete_media_folder", {{"folderId", folder_id}});
    auto id = parse_id(folder_id, "folder_id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    state::app::AppState& app = session->state();
    auto lifecycle = co_await app.project.lifecycle->lock();
    {
        commands::sequence::HistoryLock locks = co_await commands::sequence::HistoryLock::with_project(app);
        state::UndoStack* stack = &locks.history();
        types::ProjectState* project = &locks.project();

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

        history::begin_sequence_group(*stack, "Delete Bin", std::nullopt);
        for (const auto& [from, to] : moves) {
            stack->push_to_group({ua::MoveProjectEntry{from, to}}, {ua::MoveProjectEntry{to, from}});
        }
        BinLayoutEntry layout = bin_layout_entry("Delete Bin", bins_before, project->media_folders,
                                                 std::move(memberships_before), std::move(memberships_after));
        stack->push_to_group(std::move(layout.forward), std::move(layout.inverse));
        history::close_bookend(*stack, std::nullopt);

        const std::string reason = "delete-bin";
        auto persisted = co_await bin_state::persist(app, *project, reason);
        if (!persisted) co_return std::unexpected(std::move(persisted.error()));
    }
    co_await app.project.dirty->mark_meta();
    co_await app.project.dirty->mark_media_index();
    co_return Result<void>{};
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    using ipc::arg::json;
    using ipc::arg::optional;
    using ipc::arg::session;
    using Strings = std::vector<std::string>;
    if (auto r = ipc::bind_command(dispatcher, "delete_media_folder", &delete_media_folder, session("state"),
                                   json<std::string>("folderId"));
        !r) {
        return r;
    }
    if (auto r = ipc::bind_command(dispatcher, "list_media_folders", &list_media_folders, session("state"),
                                   optional<std::string>("parentId"));
        !r) {
        return r;
    }
    if (auto r = ipc::bind_command(dispatcher, "create_media_folder", &create_media_folder, session("state"),
                                   json<std::string>("name"), optional<std::string>("parentId"));
        !r) {
        return r;
    }
    if (auto r = ipc::bind_command(dispatcher, "rename_media_folder", &rename_media_folder, session("state"),
                                   json<std::string>("folderId"), json<std::string>("newName"));
        !r) {
        return r;
    }
    if (auto r = ipc::bind_command(dispatcher, "move_media_folders", &move_media_folders, session("state"),
                                   json<Strings>("folderIds"), optional<std::string>("targetFolderId"));
        !r) {
        return r;
    }
    if (auto r = ipc::bind_command(dispatcher, "move_media_to_folder", &move_media_to_folder, session("state"),
                                   json<Strings>("mediaIds"), optional<std::string>("targetFolderId"));
        !r) {
        return r;
    }
    return ipc::bind_command(dispatcher, "inspect_media_folder_delete", &inspect_media_folder_delete,
                             session("state"), json<Strings>("folderIds"));
}

}  // namespace tavik::commands::media::folders

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::media::folders::MediaFolderDeleteInspection);
