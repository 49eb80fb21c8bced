#pragma once
// Project text files (notes, subtitles, data and markup files): which files
// count as text, the inline editor's size limit, reading and writing them
// for the page's editor with a digest check and an undo entry, and the
// atomic replacement that every writer of such a file goes through. Also
// the watcher of the text file open in a window's editor, which writers
// tell of their own writes.
//
// The page and the agent reach files only through the open project: a path
// is read, written or watched only when its canonical form lies inside the
// project folder (outside its managed `.tavik/` folder) or is the file of
// one of the project's media items. With no project open no path passes.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "runtime/guarded.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::media {

// The inline editor's limit, in bytes; a file of exactly this size is fine.
inline constexpr std::uint64_t kInlineEditorLimit = 4'194'304;

// The event the watcher and the writers send, with {"path", "mtime_ms"}.
inline constexpr std::string_view kTextFileChangedEvent = "text-file:changed";

// Whether the file name's extension (after its last dot, any letter case)
// is one of the text kinds.
bool is_text_file(const std::filesystem::path& path);

// Nothing, or EditRejected "unsupported text file extension: {path}".
Result<void> assert_supported_text_path(const std::filesystem::path& path);

// The file's modification time in whole milliseconds since the Unix epoch.
Result<std::int64_t> mtime_ms(const std::filesystem::path& path);

// Replaces a text file (it must exist) with `text`, atomically, through a
// staging file ".tavik-text-{uuid}.tmp" beside it that takes over the
// target's permission bits. With an expected digest (lower-case SHA-256 of
// the text the caller read) the file must still hold that text, else
// "File changed since it was read; read it again before writing" and
// nothing is written. Replacements of one file within the process take
// turns, so the check and the rename see the same file. Checks neither
// the `.tavik/` folder nor the project: its callers do.
Result<void> replace_text_file(const std::filesystem::path& path, std::string_view text,
                               std::optional<std::string_view> expected_digest);

// EditRejected "cannot read or write files inside the project's .tavik/
// directory: {path}" when the path, made canonical, lies in the managed
// folder of the window's project, or when any component of the path as
// given is `.tavik`. With no project open nothing is refused here.
runtime::Task<Result<void>> assert_outside_workspace_tavik(state::app::AppState& state,
                                                           std::filesystem::path path);

// The canonical form of `path` when the window may touch it: inside the
// open project's folder (outside `.tavik/`) or the file of one of its media
// items. A path that does not exist yet is made canonical through its
// folder. EditRejected "no project is open; text files are reached only
// inside a project: {path}" or "text file is outside the open project:
// {path}" otherwise.
runtime::Task<Result<std::filesystem::path>> confine_to_project(state::app::AppState& state,
                                                                std::filesystem::path path);

// The bodies of `read_text_file` and `write_text_file`, for the page and
// for the agent's document tools.
runtime::Task<Result<std::string>> read_text_file_inner(std::shared_ptr<state::app::AppState> state,
                                                        std::string path);
runtime::Task<Result<std::int64_t>> write_text_file_checked_inner(std::shared_ptr<state::app::AppState> state,
                                                                  std::string path, std::string content,
                                                                  std::optional<std::string> expected_sha256);

// Equal component by component, or after both are made canonical (a path
// that cannot be made canonical takes part as given).
bool paths_match(const std::filesystem::path& a, const std::filesystem::path& b);

// When the application itself last wrote the watched file.
struct LastOwnWrite {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> at;
};

// An own write was recorded at most 500 ms ago.
bool is_self_write(LastOwnWrite& record);

// The watcher of the project text file open in a window's editor: idle
// until the page opens one, then one debounced watcher of the file's
// folder, on a thread of its own, reporting outside changes of that one
// file as `text-file:changed`.
class TextFileWatcher {
public:
    static constexpr std::chrono::milliseconds kDebounce{300};
    static constexpr std::chrono::milliseconds kOwnWriteWindow{500};

    TextFileWatcher();
    TextFileWatcher(const TextFileWatcher&) = delete;
    TextFileWatcher& operator=(const TextFileWatcher&) = delete;
    ~TextFileWatcher();

    bool is_idle() const { return !watching_.load(); }

    // Starts watching `path` (already checked by the caller) for `app`,
    // replacing the previous watch once the new one runs. The watched path
    // in text form; Io "text file watcher init failed: {}" or "watch text
    // file failed: {}", EditRejected "text file has no parent directory:
    // {}". A failure keeps the previous watch.
    runtime::Task<Result<std::string>> watch(platform::AppHandle* app, std::filesystem::path path);
    // Stops the watch, if any.
    runtime::Task<void> unwatch();

    // Tells the watcher that the application wrote `path` itself, so that
    // the change is not reported as one made outside. Never fails.
    runtime::Task<void> notify_write(std::filesystem::path path);
    // The same with the time stamp the writer read: when `path` is the
    // watched file, records the write and sends `text-file:changed`.
    runtime::Task<void> publish_write(std::filesystem::path path, std::int64_t mtime_ms);

    struct Active;

private:
    runtime::MutexLocked<std::unique_ptr<Active>> active_;
    std::atomic<bool> watching_{false};
};

namespace text_file {
// `read_text_file`, `write_text_file`, `watch_text_file`, `unwatch_text_file`.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);
}  // namespace text_file

}  // namespace tavik::commands::media
