#pragma once
// The watcher of the project text files open in a window's editor: idle
// until the page opens one. Writes the application makes itself are noted
// first, so that the watcher does not report them as outside changes.

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tavik::commands::media {

class TextFileWatcher {
public:
    TextFileWatcher() = default;
    TextFileWatcher(const TextFileWatcher&) = delete;
    TextFileWatcher& operator=(const TextFileWatcher&) = delete;

    bool is_idle() const { return true; }

    // Records the file's present modification time as the application's own
    // write; a file whose time cannot be read is not recorded. Never fails.
    void notify_write(std::string_view path);

    // The modification time last recorded for `path`, if any.
    std::optional<std::filesystem::file_time_type> own_write(std::string_view path) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::filesystem::file_time_type, std::less<>> own_writes_;  // guarded by mutex_
};

}  // namespace tavik::commands::media
