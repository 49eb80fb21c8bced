#pragma once
// The watcher of the project text file open in a window's editor, and the
// two path facts it shares with the text file commands. The window's
// project domain holds one, so it lives here; the commands that read,
// write and watch text files are commands/media/text_file.hpp.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "runtime/guarded.hpp"
#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::media {

// The event the watcher and the writers send, with {"path", "mtime_ms"}.
inline constexpr std::string_view kTextFileChangedEvent = "text-file:changed";

// The file's modification time in whole milliseconds since the Unix epoch.
Result<std::int64_t> mtime_ms(const std::filesystem::path& path);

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

}  // namespace tavik::commands::media
