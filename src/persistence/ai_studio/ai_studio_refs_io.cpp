#include "persistence/ai_studio/ai_studio_refs_io.hpp"

#include <string>
#include <utility>

#include "bridge/project_workspace_files.hpp"
#include "bridge/workspace_split.hpp"
#include "persistence/dirs.hpp"
#include "commands/project/workspace_detect.hpp"
#include "state/app/project_domain.hpp"
#include "taviklang/parser/parse.hpp"
#include "taviklang/printer/printer.hpp"
#include "types/project.hpp"
#include "utils/atomic_write.hpp"
#include "utils/read_file.hpp"

namespace tavik::commands::project {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMediaIndexInclude = "media/index.tavik";

runtime::AsyncMutex& workspace_write_lock() {
    // Never destroyed: a write may still be finishing while statics go away.
    static auto* lock = new runtime::AsyncMutex;
    return *lock;
}

// The bound the bridge reads workspace texts with.
constexpr std::uintmax_t kMaxWorkspaceTextBytes = std::uintmax_t{64} << 20;

Result<std::string> read_required(const fs::path& path) {
    auto text = utils::read_file_bytes(path, kMaxWorkspaceTextBytes);
    if (!text) return std::unexpected(TavikError::io(text.error().to_string()));
    return std::move(*text);
}

}  // namespace

runtime::Task<runtime::AsyncMutex::Guard> lock_workspace_writes() { co_return co_await workspace_write_lock().lock(); }

runtime::Task<Result<MediaIndexSync>> sync_media_index_atomic_locked(fs::path root, const types::ProjectState& project,
                                                                     const WorkspaceLifecycleLock& lock,
                                                                     std::optional<state::app::ProjectStorageMode> mode) {
    const fs::path entry = bridge::workspace_main_path(root);
    auto verified = co_await verify_workspace_layout_locked(entry, mode, nullptr, lock);
    if (!verified) co_return std::unexpected(std::move(verified.error()));

    bridge::WorkspaceFile index = bridge::project_media_index_file(project, root);
    const std::string text = taviklang::printer::print(index.file);
    utils::cleanup_stale_tmp_files(index.path);

    auto guard = co_await lock_workspace_writes();
    MediaIndexSync sync;
    // An index that cannot be read, or is longer than the new one, differs
    // from it and is written again.
    auto read_index = [&index, bound = text.size()] { return utils::read_file_bytes(index.path, bound); };
    auto present = co_await runtime::spawn_blocking(std::move(read_index));
    if (!present || *present != text) {
        auto written = co_await utils::write_bytes_atomic(index.path, text);
        if (!written) co_return std::unexpected(TavikError::io(written.error().to_string()));
        sync.index_written = true;
    }

    utils::cleanup_stale_tmp_files(entry);
    auto read_entry = [&entry] { return read_required(entry); };
    auto entry_text = co_await runtime::spawn_blocking(std::move(read_entry));
    if (!entry_text) co_return std::unexpected(std::move(entry_text.error()));
    sync.entry_checked = true;
    auto parsed = taviklang::parser::parse(*entry_text);
    if (!parsed) co_return std::unexpected(TavikError::io("parse workspace entry: " + parsed.error().to_string()));
    for (const auto& include : parsed->includes) {
        if (include.path == kMediaIndexInclude) co_return sync;
    }
    taviklang::ast::IncludeStmt include;
    include.path = std::string(kMediaIndexInclude);
    parsed->includes.insert(parsed->includes.begin(), std::move(include));
    std::string rewritten_text = taviklang::printer::print(*parsed);
    auto rewritten = co_await utils::write_bytes_atomic(entry, std::move(rewritten_text));
    if (!rewritten) co_return std::unexpected(TavikError::io(rewritten.error().to_string()));
    sync.entry_written = true;
    co_return sync;
}

}  // namespace tavik::commands::project
