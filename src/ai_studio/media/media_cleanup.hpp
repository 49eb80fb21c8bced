#pragma once
// The AI studio media cleanup (`cleanup_ai_studio_media`): gathers every
// durable reference to the project's AI studio media into one keep set and
// sweeps the media folders with it (folder_sweep.hpp). Nothing is deleted.
//
// References come from the page's live ids, the project's workspace
// documents (local drafts and canvases from the catalogue, the team's
// workspaces from the product server), the saved graph `space-graph.json`,
// the Creative Asset pin map, and the media bin: a bin item that is a media
// file, or a hard link to one under another name, keeps that file.
//
// Two choices this command makes:
// - The documents, the server's workspace list with them, are gathered
//   before the project's workspace lock is taken. Every writer into the
//   media folder waits for that lock only 5 seconds; holding it across a
//   slow server answer would make a result landing fail.
// - The sweeps always run in nominate-nothing mode: the command restores
//   quarantined files that are referenced again and forgets nominations,
//   and never nominates or quarantines anything itself. A keep set built
//   from documents the server may have answered only in part is not proof
//   enough that a file is unreferenced. The answer (files quarantined by
//   this run) is therefore 0 unless that choice changes.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ai_studio/media/folder_sweep.hpp"
#include "ai_studio/media/media_names.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"
#include "types/project_model/ids.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::server {
class TavikServerClient;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::state::local_project_repository {
class SqliteProjectRepository;
}

namespace tavik::commands::ai_studio_media {

template <class T>
using Gathered = std::expected<T, std::string>;

// The media folders the cleanup sweeps, in sweep order.
inline constexpr std::string_view kSweptMediaFolders[] = {"results", "frames", "sources"};
inline constexpr std::uint64_t kLargeQuarantineBytes = 2'147'483'648;  // 2 GiB

// The IPC command. The error of `ai_studio_media_dir`, of the workspace
// lock, Io for a media folder whose existence cannot be checked, or the
// first failing sweep's error.
runtime::Task<Result<std::uint32_t>> cleanup_ai_studio_media(platform::AppHandle* app,
                                                             std::shared_ptr<state::ProjectSession> session,
                                                             std::vector<std::string> referenced_ids);

// Every workspace document of the window's project: its catalogue's
// CanvasWorkspace then Canvas documents, then its team's workspaces. Any
// failure fails the whole gathering ("the active project has no catalog
// id", "could not list {kind} documents: {…}", a team or server text).
runtime::Task<Gathered<std::vector<nlohmann::json>>> durable_workspace_documents(
    platform::AppHandle& app, std::shared_ptr<state::ProjectSession> session);

// The documents of the project's team workspaces on the server (GET
// /v0/collab/projects/{id}/workspaces), validated for this project and its
// owning team; none for a project no team owns. A null client is "the
// server client is unavailable".
runtime::Task<Gathered<std::vector<nlohmann::json>>> team_workspace_documents(
    std::shared_ptr<state::local_project_repository::SqliteProjectRepository> repository,
    types::project_model::ProjectId project_id, std::shared_ptr<server::TavikServerClient> client);

// The "document" member of every element, in order: "server Workspace list
// must be an array", "server Workspace carries no pages document".
Gathered<std::vector<nlohmann::json>> documents_from_team_workspace_list(const nlohmann::json& list);

// The union of the ids (made safe, extensions kept), the documents' keys,
// the saved graph's and the pin map's keys, and the keys of media files
// that one of `media_item_paths` opens as well. Blocks on the disk.
KeySet sweep_keep_set(const std::vector<std::string>& referenced_ids, const std::vector<nlohmann::json>& documents,
                      const std::filesystem::path& media_dir, const std::vector<std::string>& media_item_paths);

// The keys of `.tavik/ai-studio/space-graph.json` and of the pin map beside
// the media folder; a missing, unreadable or malformed file has none.
KeySet referenced_stems_from_saved_graph(const std::filesystem::path& media_dir);
KeySet pinned_stems(const std::filesystem::path& media_dir);

// Removes stale staging files from, then sweeps, "results", "frames" and
// "sources"; the total moved. The first sweep error ends it.
Result<std::uint32_t> sweep_media_dir(const std::filesystem::path& media_dir, const KeySet& keep,
                                      bool nominate_nothing, const SweepClock& now = system_sweep_clock());
// Sweeps each real folder in `sources/workspaces`. Io "Workspace sources
// directory is not a real directory" when that folder is a link or a file.
Result<std::uint32_t> sweep_workspace_sources(const std::filesystem::path& media_dir, const KeySet& keep,
                                              bool nominate_nothing, const SweepClock& now = system_sweep_clock());

// Warns when the quarantines of the three media folders hold 2 GiB or more.
void warn_when_quarantine_is_large(const std::filesystem::path& media_dir);
// The bytes of the regular files directly in `folder` (links not followed,
// subfolders not entered); 0 for a folder that cannot be listed.
std::uint64_t flat_dir_size(const std::filesystem::path& folder);

}  // namespace tavik::commands::ai_studio_media
