#pragma once
// Which files count as project text files, and their atomic replacement,
// which every writer of such a file goes through (the page's text editor,
// undo and redo, graphic edits, a graphic's asset migration). It needs only
// the file system and the project watchers' self-write table, so that
// writers at every layer can share it; reading and writing for the page,
// with the project checks, is commands/media/text_file.hpp.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavik::commands::media {

// The inline editor's limit, in bytes; a file of exactly this size is fine.
inline constexpr std::uint64_t kInlineEditorLimit = 4'194'304;

// Whether the file name's extension (after its last dot, any letter case)
// is one of the text kinds.
bool is_text_file(const std::filesystem::path& path);

// Nothing, or EditRejected "unsupported text file extension: {path}".
Result<void> assert_supported_text_path(const std::filesystem::path& path);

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

// EditRejected "text file exceeds the inline editor limit".
TavikError text_file_over_limit();

}  // namespace tavik::commands::media
