#pragma once
// What a project folder holds on disk, before anything opens, creates in or
// overwrites it: folder classification (empty or a workspace), the storage
// layout of a workspace's entry file, and the layout gate that every writer
// of an entry file passes first.
//
//   auto kind = co_await classify_folder(folder);          // empty / multifile
//   auto mode = detect_workspace_storage_mode(entry);      // blocking
//   auto pass = co_await verify_workspace_layout_locked(entry, window_mode, &stamp, lock);

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "types/entry_layout_stamp.hpp"
#include "base/error.hpp"
#include "runtime/guarded.hpp"
#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace taviklang::ast {
struct TavikFile;
}

namespace tavik::state::app {
enum class ProjectStorageMode : std::uint8_t;
}

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::project {

class WorkspaceLifecycleLock;

// The window's stamp cell (`ProjectDomain::entry_layout_stamp`).
using EntryLayoutStampCell = runtime::MutexLocked<std::optional<EntryLayoutStamp>>;

// "empty": no .tavik at all; "multifile": a workspace whose entry file is
// `project_path` (as text, invalid UTF-8 replaced).
struct WorkspaceKind {
    std::string kind;
    std::optional<std::string> project_path;
    friend bool operator==(const WorkspaceKind&, const WorkspaceKind&) = default;
};

// Io "Not a directory: {}"; EditRejected when this process is busy with the
// folder; ProjectCorrupted when .tavik exists without a usable entry file
// (such a folder is never "empty", so creating a project cannot overwrite it).
runtime::Task<Result<WorkspaceKind>> classify_folder(std::filesystem::path folder);

// Reads (one retry after 50 ms) and parses the entry file. Io "read
// workspace entry {}: {}" when it stays unreadable (layout unknown, not
// damaged); ProjectCorrupted "Failed to parse workspace entry layout: {}".
// Blocking.
Result<state::app::ProjectStorageMode> detect_workspace_storage_mode(const std::filesystem::path& entry);

// The .tavik sequence files that `file` does not include, over at most the
// first 512 readable entries of `sequences/`; 0 for an entry without inline
// content. Blocking.
std::uint64_t corrupt_split_orphan_count(const std::filesystem::path& sidecar, const taviklang::ast::TavikFile& file);

// Whether a window that opened `window` may overwrite an entry found as `disk`.
bool layouts_agree(std::optional<state::app::ProjectStorageMode> window, state::app::ProjectStorageMode disk);

TavikError layout_disagreement(const std::filesystem::path& entry, std::optional<state::app::ProjectStorageMode> window,
                               state::app::ProjectStorageMode disk);
TavikError unreadable_layout(const std::filesystem::path& entry, std::string_view reason);

// The write gate. Passes with the mode to write with, or with none when no
// entry file exists; an unchanged entry (path, size, modification time) that
// the stamp vouches for is not read again. The caller holds `lock`.
runtime::Task<Result<std::optional<state::app::ProjectStorageMode>>> verify_workspace_layout_locked(
    std::filesystem::path entry, std::optional<state::app::ProjectStorageMode> window,
    EntryLayoutStampCell* stamp, const WorkspaceLifecycleLock& lock);

// The stamp of `entry` as the caller, holding `lock`, has just written it
// in `mode`: its size and modification time, for the window to keep so the
// next gate need not read it again. None when it cannot be looked at.
runtime::Task<std::optional<EntryLayoutStamp>> observe_entry_layout_locked(std::filesystem::path entry,
                                                                           state::app::ProjectStorageMode mode,
                                                                           const WorkspaceLifecycleLock& lock);

// The gate's question without stamp or error. Blocking.
bool layout_agrees_with_session(const std::filesystem::path& entry, std::optional<state::app::ProjectStorageMode> window);

// Binds `initialize_workspace`, `detect_workspace` and
// `get_legacy_unquoted_name_counts`.
Result<void> register_workspace_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::project

template <>
struct tavik::json::Codec<tavik::commands::project::WorkspaceKind>
    : tavik::json::Record<tavik::commands::project::WorkspaceKind, "WorkspaceKind"> {
    using T = tavik::commands::project::WorkspaceKind;
    static constexpr auto fields = std::tuple{field<"kind">(&T::kind),
                                              field<"project_path">(&T::project_path).skip_if_absent()};
};

// Compiled once, in workspace_detect.cpp.
TAVIK_JSON_EXTERN(tavik::commands::project::WorkspaceKind);
