#include "commands/project/workspace_detect.hpp"
#include "utils/json/value.hpp"

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <system_error>
#include <unistd.h>
#include <utility>

#include <fmt/format.h>

#include "state/auto_save/restore_transaction.hpp"
#include "persistence/dirs.hpp"
#include "persistence/entry_excerpt.hpp"
#include "persistence/open/initialize.hpp"
#include "persistence/open/open_diagnostics.hpp"
#include "ipc/bind.hpp"
#include "state/app/project_domain.hpp"
#include "taviklang/loader/loader.hpp"
#include "taviklang/parser/parse.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;
using state::app::ProjectStorageMode;

namespace {

constexpr std::string_view kDetectLogTarget = "tavik_app_lib::commands::project::workspace_detect";
constexpr std::size_t kSequenceEntryLimit = 512;

TavikError found_data_error(const fs::path& folder) {
    return error_kind::ProjectCorrupted{fmt::format(
        "Tavik found existing project data at {}, but .tavik/project.tavik is missing or unreadable. New project "
        "creation was blocked to preserve your work. Restore from autosave or project history before making changes.",
        folder.string())};
}

bool has_inline_content(const taviklang::ast::TavikFile& file) {
    return !file.assets.empty() || !file.presets.empty() || !file.tracks.empty() || !file.captions.empty() ||
           !file.sequences.empty() || !file.multicams.empty();
}

// The entry's bytes, or none past the loader's limit (the file is damaged:
// no save writes an entry that large), or the reason it could not be read.
std::expected<std::optional<std::string>, std::error_code> read_entry_bounded(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(std::error_code(errno ? errno : EIO, std::generic_category()));
    std::string text;
    char buffer[65536];
    while (in) {
        in.read(buffer, sizeof buffer);
        const auto got = static_cast<std::size_t>(in.gcount());
        if (text.size() + got > taviklang::loader::kMaxFileBytes) return std::optional<std::string>{};
        text.append(buffer, got);
    }
    if (in.bad()) return std::unexpected(std::error_code(EIO, std::generic_category()));
    return std::optional<std::string>(std::move(text));
}

bool entry_too_large(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    return !ec && size > taviklang::loader::kMaxFileBytes;
}

TavikError damaged_layout(std::string_view reason) {
    return error_kind::ProjectCorrupted{fmt::format("Failed to parse workspace entry layout: {}", reason)};
}

// Whether `sequences/` holds a sequence file (the first 512 entries looked at).
bool has_sequence_files(const fs::path& sidecar) {
    std::error_code ec;
    fs::directory_iterator it(sidecar / "sequences", ec);
    if (ec) return false;
    std::size_t looked_at = 0;
    for (; it != fs::directory_iterator() && looked_at < kSequenceEntryLimit; it.increment(ec)) {
        if (ec) break;
        ++looked_at;
        if (it->path().extension() == ".tavik") return true;
    }
    return false;
}

bool is_workspace_mode(std::optional<ProjectStorageMode> mode) {
    return mode == ProjectStorageMode::InlineWorkspace || mode == ProjectStorageMode::SplitWorkspace;
}

std::string pid_text() { return std::to_string(::getpid()); }

std::optional<std::int64_t> modified_ns(const fs::path& path) {
    std::error_code ec;
    const auto time = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

}  // namespace

runtime::Task<Result<WorkspaceKind>> classify_folder(fs::path folder) {
    std::error_code probe;
    if (!fs::is_directory(folder, probe)) {
        co_return std::unexpected(TavikError::io(fmt::format("Not a directory: {}", folder.string())));
    }
    // An interrupted auto-save restore is settled before the folder is
    // judged: half-way, `.tavik` may be missing while its data sit beside it.
    auto settle = [folder] { return auto_save::recover_interrupted_restore(folder); };
    if (auto settled = co_await runtime::spawn_blocking(std::move(settle)); !settled) {
        co_return std::unexpected(std::move(settled.error()));
    }
    auto inspect = [folder]() -> Result<WorkspaceKind> {
        const fs::path sidecar = folder / ".tavik";
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(sidecar, ec);
        if (ec && status.type() != fs::file_type::not_found) {
            return std::unexpected(
                TavikError::io(fmt::format("Cannot inspect project data {}: {}", sidecar.string(), ec.message())));
        }
        if (status.type() == fs::file_type::not_found) return WorkspaceKind{"empty", std::nullopt};
        if (status.type() != fs::file_type::directory) return std::unexpected(found_data_error(folder));
        const fs::path entry = sidecar / "project.tavik";
        ec.clear();
        const fs::file_status entry_status = fs::symlink_status(entry, ec);
        if (ec && entry_status.type() != fs::file_type::not_found) {
            return std::unexpected(
                TavikError::io(fmt::format("Cannot inspect workspace entry {}: {}", entry.string(), ec.message())));
        }
        if (entry_status.type() != fs::file_type::regular) return std::unexpected(found_data_error(folder));
        return WorkspaceKind{"multifile", utils::lossy_utf8(entry.native())};
    };
    co_return co_await runtime::spawn_blocking(std::move(inspect));
}

Result<ProjectStorageMode> detect_workspace_storage_mode(const fs::path& entry) {
    // The limit comes before any read: a huge entry is never taken in whole.
    if (entry_too_large(entry)) {
        log::warn(kDetectLogTarget, "workspace entry larger than the loader reads",
                  {{"entry", utils::lossy_utf8(entry.native())}});
        return std::unexpected(
            damaged_layout(fmt::format("the file is larger than {} bytes", taviklang::loader::kMaxFileBytes)));
    }
    auto text = read_entry_bounded(entry);
    if (!text) {
        log::warn(kDetectLogTarget, "workspace entry read failed; retrying once before treating it as unreadable",
                  {{"entry", utils::lossy_utf8(entry.native())}, {"error", text.error().message()}});
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        text = read_entry_bounded(entry);
    }
    if (!text) {
        log::warn(kDetectLogTarget, "workspace entry unreadable after retry; layout is unknown, not damaged",
                  {{"entry", utils::lossy_utf8(entry.native())}, {"error", text.error().message()}});
        return std::unexpected(TavikError::io(
            fmt::format("read workspace entry {}: {}", utils::lossy_utf8(entry.native()), text.error().message())));
    }
    if (!*text) {
        return std::unexpected(
            damaged_layout(fmt::format("the file is larger than {} bytes", taviklang::loader::kMaxFileBytes)));
    }
    const std::string& bytes = **text;
    if (utils::lossy_utf8(bytes) != bytes) return std::unexpected(damaged_layout("the file is not UTF-8 text"));
    auto file = taviklang::parser::parse(bytes);
    if (!file) {
        const std::string reason = error_excerpt(file.error().to_string());
        log::warn(kDetectLogTarget, "workspace entry parsed as damaged",
                  {{"entry", utils::lossy_utf8(entry.native())}, {"error", reason}});
        return std::unexpected(damaged_layout(reason));
    }
    if (!has_inline_content(*file)) {
        // An entry that names nothing while sequence files sit beside it lost
        // its content (another program, a failed disk, a copy cut short).
        // Read as a split workspace it would open empty, and the next save
        // would delete every sequence file as no longer included.
        if (file->includes.empty() && has_sequence_files(entry.parent_path())) {
            log::warn(kDetectLogTarget, "workspace entry is empty while sequence files exist",
                      {{"entry", utils::lossy_utf8(entry.native())}});
            return ProjectStorageMode::CorruptSplit;
        }
        return ProjectStorageMode::SplitWorkspace;
    }
    return corrupt_split_orphan_count(entry.parent_path(), *file) == 0 ? ProjectStorageMode::InlineWorkspace
                                                                       : ProjectStorageMode::CorruptSplit;
}

std::uint64_t corrupt_split_orphan_count(const fs::path& sidecar, const taviklang::ast::TavikFile& file) {
    if (!has_inline_content(file)) return 0;
    std::set<std::string, std::less<>> included;
    for (const auto& include : file.includes) included.insert(include.path);
    std::error_code ec;
    fs::directory_iterator it(sidecar / "sequences", ec);
    if (ec) return 0;
    std::uint64_t orphans = 0;
    std::size_t looked_at = 0;
    for (; it != fs::directory_iterator() && looked_at < kSequenceEntryLimit; it.increment(ec)) {
        if (ec) break;
        ++looked_at;
        const fs::path name = it->path().filename();
        if (name.extension() != ".tavik") continue;
        if (!included.contains("sequences/" + name.string())) ++orphans;
    }
    return orphans;
}

bool layouts_agree(std::optional<ProjectStorageMode> window, ProjectStorageMode disk) {
    if (disk == ProjectStorageMode::CorruptSplit || !is_workspace_mode(window)) return false;
    return !(window == ProjectStorageMode::SplitWorkspace && disk == ProjectStorageMode::InlineWorkspace);
}

TavikError layout_disagreement(const fs::path& entry, std::optional<ProjectStorageMode> window,
                               ProjectStorageMode disk) {
    log::warn(kDetectLogTarget, "workspace layout gate refused: the entry on disk is not the layout this session opened",
              {{"pid", pid_text()},
               {"entry", entry.string()},
               {"session_mode", std::string(state::app::debug_text(window))},
               {"on_disk", std::string(state::app::debug_text(disk))}});
    if (disk == ProjectStorageMode::CorruptSplit || window == ProjectStorageMode::CorruptSplit) {
        return error_kind::ProjectCorrupted{
            "Tavik detected a damaged split project and blocked overwriting it. Reopen the project and choose Back Up "
            "and Repair, or use File > Save As\u2026 to save the current edits to a new project folder"};
    }
    if (!window) {
        return error_kind::ProjectCorrupted{
            "Tavik could not determine this project's storage format and blocked overwriting it. Use File > Save "
            "As\u2026 to save the current edits to a new project folder"};
    }
    return error_kind::ProjectCorrupted{
        "This project's files were changed on disk by something else, so Tavik blocked overwriting them. Reopen the "
        "project from disk to keep the version already saved there (this discards unsaved edits), or use File > "
        "Save As\u2026 to save the current edits to a new project folder"};
}

TavikError unreadable_layout(const fs::path& entry, std::string_view reason) {
    return error_kind::ProjectCorrupted{
        fmt::format("Tavik could not read this project's storage layout ({}: {}) and blocked overwriting it. Reopen "
                    "the project from disk, or use File > Save As\u2026 to save the current edits to a new project "
                    "folder",
                    entry.string(), reason)};
}

runtime::Task<Result<std::optional<ProjectStorageMode>>> verify_workspace_layout_locked(
    fs::path entry, std::optional<ProjectStorageMode> window, EntryLayoutStampCell* stamp,
    const WorkspaceLifecycleLock& /*lock*/) {
    struct Facts {
        bool missing = false;
        std::optional<std::string> error;
        std::uint64_t size = 0;
        std::optional<std::int64_t> modified;
    };
    auto look = [entry]() {
        Facts facts;
        std::error_code ec;
        const fs::file_status status = fs::status(entry, ec);
        if (status.type() == fs::file_type::not_found) {
            facts.missing = true;
            return facts;
        }
        if (ec) {
            facts.error = ec.message();
            return facts;
        }
        const auto size = fs::file_size(entry, ec);
        facts.size = ec ? 0 : size;
        facts.modified = modified_ns(entry);
        return facts;
    };
    const Facts facts = co_await runtime::spawn_blocking(std::move(look));
    if (facts.missing) co_return std::nullopt;
    if (facts.error) co_return std::unexpected(unreadable_layout(entry, *facts.error));
    if (stamp) {
        auto held = co_await stamp->lock();
        if (*held && fs::path((*held)->entry_path) == entry && (*held)->size == facts.size &&
            (*held)->modified_ns == facts.modified && layouts_agree(window, (*held)->mode)) {
            co_return (*held)->mode;
        }
    }
    auto detect = [entry]() { return detect_workspace_storage_mode(entry); };
    auto detected = co_await runtime::spawn_blocking(std::move(detect));
    if (detected) {
        if (!layouts_agree(window, *detected)) co_return std::unexpected(layout_disagreement(entry, window, *detected));
        if (stamp) {
            auto held = co_await stamp->lock();
            *held = EntryLayoutStamp{entry.string(), facts.modified, facts.size, *detected};
        }
        co_return *detected;
    }
    if (detected.error().as<error_kind::ProjectCorrupted>()) {
        co_return std::unexpected(unreadable_layout(entry, detected.error().to_string()));
    }
    if (is_workspace_mode(window)) {
        log::warn(kDetectLogTarget, "workspace entry unreadable after retry; carrying on with this session's layout",
                  {{"pid", pid_text()},
                   {"entry", entry.string()},
                   {"error", detected.error().to_string()},
                   {"cached", std::string(state::app::debug_text(window))}});
        co_return window;
    }
    co_return std::unexpected(unreadable_layout(entry, detected.error().to_string()));
}

runtime::Task<std::optional<EntryLayoutStamp>> observe_entry_layout_locked(fs::path entry, ProjectStorageMode mode,
                                                                           const WorkspaceLifecycleLock& /*lock*/) {
    auto look = [entry, mode]() -> std::optional<EntryLayoutStamp> {
        std::error_code ec;
        const auto size = fs::file_size(entry, ec);
        if (ec) return std::nullopt;
        return EntryLayoutStamp{entry.string(), modified_ns(entry), size, mode};
    };
    std::optional<EntryLayoutStamp> seen = co_await runtime::spawn_blocking(std::move(look));
    co_return seen;
}

bool layout_agrees_with_session(const fs::path& entry, std::optional<ProjectStorageMode> window) {
    auto detected = detect_workspace_storage_mode(entry);
    if (detected) return layouts_agree(window, *detected);
    if (detected.error().as<error_kind::ProjectCorrupted>()) return false;
    std::error_code ec;
    (void)fs::status(entry, ec);
    if (ec) return true;
    return is_workspace_mode(window);
}

namespace {

runtime::Task<Result<void>> initialize_workspace_command(std::string folder_path, std::string project_name) {
    co_return co_await initialize_workspace(fs::path(folder_path), std::move(project_name));
}

runtime::Task<Result<WorkspaceKind>> detect_workspace(std::string folder_path) {
    co_return co_await classify_folder(fs::path(folder_path));
}

runtime::Task<LegacyUnquotedNameCounts> get_legacy_unquoted_name_counts(std::string workspace_root) {
    auto scan = [sidecar = fs::path(workspace_root) / ".tavik"]() { return scan_workspace(sidecar); };
    co_return co_await runtime::spawn_blocking(std::move(scan));
}

}  // namespace

Result<void> register_workspace_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "initialize_workspace", &initialize_workspace_command,
                                       ipc::arg::json<std::string>("folderPath"),
                                       ipc::arg::json<std::string>("projectName"));
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "detect_workspace", &detect_workspace,
                                       ipc::arg::json<std::string>("folderPath"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "get_legacy_unquoted_name_counts", &get_legacy_unquoted_name_counts,
                             ipc::arg::json<std::string>("workspaceRoot"));
}

}  // namespace tavik::commands::project

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project::WorkspaceKind);
