#pragma once
// The project text files the page edits inline: the watcher of the files
// open in a window's editor (idle until the page opens one; writes the
// application makes itself are noted first, so that the watcher does not
// report them as outside changes) and the atomic rewrite that undo and redo
// use.

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace tavik::commands::media {

inline constexpr std::size_t kInlineEditorLimit = 4194304;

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

namespace text_file {

// Rewrites the file atomically. Refuses an extension the inline editor does
// not open ("unsupported text file extension: {}"), contents over the limit
// ("text file exceeds the inline editor limit") and, with a digest, a file
// whose present contents have another SHA-256 ("File changed since it was
// read; read it again before writing").
Result<void> replace_text_file(const std::string& path, std::string_view contents,
                               const std::optional<std::string>& expected_sha256);

}  // namespace text_file

}  // namespace tavik::commands::media
