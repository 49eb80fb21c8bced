#pragma once
// Project text files (notes, subtitles, data and markup files): which files
// count as text, the inline editor's size limit, and the atomic replacement
// that every writer of such a file goes through, guarded by the digest of
// the text the writer read. Also the watcher of the text file open in a
// window's editor, which writers tell of their own writes.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::media {

// The inline editor's limit, in bytes; a file of exactly this size is fine.
inline constexpr std::uint64_t kInlineEditorLimit = 4'194'304;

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
// turns, so the check and the rename see the same file.
Result<void> replace_text_file(const std::filesystem::path& path, std::string_view text,
                               std::optional<std::string_view> expected_digest);

// The watcher of the project text files open in a window's editor: idle
// until the page opens one.
class TextFileWatcher {
public:
    TextFileWatcher() = default;
    TextFileWatcher(const TextFileWatcher&) = delete;
    TextFileWatcher& operator=(const TextFileWatcher&) = delete;

    bool is_idle() const { return true; }

    // Tells the watcher that the application wrote `path` itself, so that
    // the change is not reported as one made outside. Never fails.
    runtime::Task<void> notify_write(std::filesystem::path path);
    // The same with the time stamp the writer read.
    runtime::Task<void> publish_write(std::filesystem::path path, std::int64_t mtime_ms);
};

}  // namespace tavik::commands::media
