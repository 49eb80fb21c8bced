#pragma once
// The page's caption file commands and the format dispatch under them:
// `import_caption_file` reads a file of any of the four formats (chosen by
// argument, else extension, else content) and answers the caption file
// with its import warnings; `export_caption_file` renders a caption file in
// a format and replaces the destination atomically. Neither touches the
// project.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "types/caption/file.hpp"
#include "types/caption/format.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}

namespace tavik::commands::caption {

using types::caption::CaptionFile;
using types::caption::CaptionFormat;

// The reader of `format`, whatever the file's extension.
Result<CaptionFile> read_known_format(const std::filesystem::path& path, CaptionFormat format);

// The format the decoded content looks like: "WEBVTT" at the head, an
// events header and a dialogue line within 80 lines, an SBV timing line
// first, else SRT. The text readers name the encoding "UTF-8" whatever the
// decoder found.
Result<CaptionFile> parse_unknown_format_file(const std::filesystem::path& path);

// The text of `file` in `format`; an ASS export logs the export check's
// findings first (target "subtitle::export::ass"). Never fails.
std::string render_caption_text(const CaptionFile& file, CaptionFormat format);

// The body of `import_caption_file`, run on the calling thread.
Result<CaptionFile> import_caption_file_now(const std::string& file_path,
                                            std::optional<CaptionFormat> format);

// Registers `import_caption_file` and `export_caption_file`; file work runs
// on the blocking pool.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::caption
