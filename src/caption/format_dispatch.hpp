#pragma once
// The format dispatch under the page's caption file commands: reading a
// file of any of the four formats (chosen by the caller, else extension,
// else content) and rendering a caption file in a format. Lives here so the
// export's sidecar captions can render without the command module.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "types/caption/file.hpp"
#include "types/caption/format.hpp"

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

}  // namespace tavik::commands::caption
