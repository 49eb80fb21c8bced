#include "persistence/ai_studio/ai_studio_refs_io.hpp"

#include <sys/stat.h>

#include <chrono>
#include <iterator>
#include <string>
#include <utility>

#include "bridge/project_workspace_files.hpp"
#include "bridge/workspace_split.hpp"
#include "persistence/dirs.hpp"
#include "persistence/media/asset_loss_guard.hpp"
#include "persistence/workspace/workspace_render.hpp"
#include "persistence/workspace/workspace_writer.hpp"
#include "state/app/app_state.hpp"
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

std::uint64_t hash_of(std::string_view text) { return hash_text(text); }

bool workspace_accepts_media_writes(std::optional<state::app::ProjectStorageMode> mode, const fs::path& root) {
    return layout_agrees_with_session(bridge::workspace_main_path(root), mode);
}

runtime::Task<Result<void>> write_graph_bytes_unlocked(fs::path path, std::string bytes) {
    auto written = co_await utils::write_bytes_atomic(std::move(path), std::move(bytes));
    if (!written) co_return std::unexpected(TavikError::io(written.error().to_string()));
    co_return Result<void>{};
}

runtime::Task<runtime::AsyncMutex::Guard> lock_workspace_writes() { co_return co_await workspace_write_lock().lock(); }

namespace {

// The written-hash record's entry for a file as it is right after this
// process wrote (or found) `text` there; none when it cannot be looked at.
std::optional<state::app::WrittenFile> media_index_record_of(const fs::path& path, std::uint64_t hash) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    using namespace std::chrono;
    const sys_time<nanoseconds> sys{seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)};
    const auto mtime = time_point_cast<fs::file_time_type::duration>(file_clock::from_sys(sys));
    return state::app::WrittenFile{hash, static_cast<std::uintmax_t>(st.st_size), mtime};
}

runtime::Task<std::optional<state::app::WrittenFile>> media_index_record_lookup(state::app::AppState& state, const fs::path& path) {
    auto written = co_await state.project.written_files.lock();
    const auto it = written->find(path);
    if (it == written->end()) co_return std::nullopt;
    co_return std::optional<state::app::WrittenFile>(it->second);
}

runtime::Task<void> media_index_record_store(state::app::AppState& state, fs::path path, std::uint64_t hash) {
    auto stat_file = [path, hash] { return media_index_record_of(path, hash); };
    std::optional<state::app::WrittenFile> record = co_await runtime::spawn_blocking(std::move(stat_file));
    auto written = co_await state.project.written_files.lock();
    if (record) {
        written->insert_or_assign(std::move(path), *record);
    } else {
        // Unknown on disk: the next synchronisation looks again.
        written->erase(path);
    }
}

}  // namespace

runtime::Task<Result<MediaIndexSync>> sync_media_index_atomic_locked(fs::path root, const types::ProjectState& project,
                                                                     const WorkspaceLifecycleLock& lock,
                                                                     std::optional<state::app::ProjectStorageMode> mode) {
    co_return co_await sync_media_index_atomic_locked(std::move(root), nullptr, project, lock, mode);
}

runtime::Task<Result<MediaIndexSync>> sync_media_index_atomic_locked(fs::path root, state::app::AppState* state,
                                                                     const types::ProjectState& project,
                                                                     const WorkspaceLifecycleLock& lock,
                                                                     std::optional<state::app::ProjectStorageMode> mode) {
    const fs::path entry = bridge::workspace_main_path(root);
    auto verified = co_await verify_workspace_layout_locked(
        entry, mode, state != nullptr ? &state->project.entry_layout_stamp : nullptr, lock);
    if (!verified) co_return std::unexpected(std::move(verified.error()));

    bridge::WorkspaceFile index = bridge::project_media_index_file(project, root);
    std::string text = taviklang::printer::print(index.file);
    std::uint64_t hash = hash_of(text);
    utils::cleanup_stale_tmp_files(index.path);

    auto guard = co_await lock_workspace_writes();
    MediaIndexSync sync;
    sync.index_path = index.path;

    bool index_known = false;
    if (state != nullptr) {
        std::optional<state::app::WrittenFile> recorded = co_await media_index_record_lookup(*state, index.path);
        if (recorded && recorded->fingerprint == hash) {
            // One stat, no read: the file is still the one this process wrote.
            auto unchanged = [path = index.path, record = *recorded] { return still_as_written(path, record); };
            index_known = co_await runtime::spawn_blocking(std::move(unchanged));
        }
    }
    if (!index_known) {
        auto loss = co_await asset_loss_guard::reconcile_asset_loss(index.path, index.file);
        sync.reconciled = true;
        if (!loss.recovered.empty()) {
            index.file.assets.insert(index.file.assets.end(), std::make_move_iterator(loss.recovered.begin()),
                                     std::make_move_iterator(loss.recovered.end()));
            text = taviklang::printer::print(index.file);
            hash = hash_of(text);
        }
        // An index that cannot be read, or is longer than the new one,
        // differs from it and is written again.
        auto read_index = [&index, bound = text.size()] { return utils::read_file_bytes(index.path, bound); };
        auto present = co_await runtime::spawn_blocking(std::move(read_index));
        if (!present || *present != text) {
            auto written = co_await utils::write_bytes_atomic(index.path, text);
            if (!written) co_return std::unexpected(TavikError::io(written.error().to_string()));
            asset_loss_guard::consume_asset_removals(loss.authorized);
            sync.index_written = true;
        }
        if (state != nullptr) co_await media_index_record_store(*state, index.path, hash);
    }

    utils::cleanup_stale_tmp_files(entry);
    if (state != nullptr) {
        std::optional<state::app::WrittenFile> entry_record = co_await media_index_record_lookup(*state, entry);
        if (entry_record) co_return sync;  // this process wrote the entry
    }
    auto read_entry = [&entry] { return read_required(entry); };
    auto entry_text = co_await runtime::spawn_blocking(std::move(read_entry));
    if (!entry_text) co_return std::unexpected(std::move(entry_text.error()));
    sync.entry_checked = true;
    auto parsed = taviklang::parser::parse(*entry_text);
    if (!parsed) co_return std::unexpected(TavikError::io("parse workspace entry: " + parsed.error().to_string()));
    for (const auto& include : parsed->includes) {
        if (include.path == kMediaIndexInclude) {
            if (state != nullptr) co_await media_index_record_store(*state, entry, hash_of(*entry_text));
            co_return sync;
        }
    }
    taviklang::ast::IncludeStmt include;
    include.path = std::string(kMediaIndexInclude);
    parsed->includes.insert(parsed->includes.begin(), std::move(include));
    std::string rewritten_text = taviklang::printer::print(*parsed);
    const std::uint64_t entry_hash = hash_of(rewritten_text);
    auto rewritten = co_await utils::write_bytes_atomic(entry, std::move(rewritten_text));
    if (!rewritten) co_return std::unexpected(TavikError::io(rewritten.error().to_string()));
    sync.entry_written = true;
    sync.entry_path = entry;
    if (state != nullptr) {
        co_await media_index_record_store(*state, entry, entry_hash);
        // The window's layout stamp is of the entry before the include:
        // looked at once more now, the next check need not read it.
        auto again = co_await verify_workspace_layout_locked(entry, mode, &state->project.entry_layout_stamp, lock);
        (void)again;
    }
    co_return sync;
}

}  // namespace tavik::commands::project
