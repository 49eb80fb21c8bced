#pragma once
// Where a finished generation result may come from and where it lands.
//
// A result arrives as a URL to download, or, for results made on this
// machine (the built-in Dreamina tool, the partner render farm), as the
// absolute path of a file in the folder that tool downloads into. Such a
// path is taken only when, with every symbolic link and "." or ".."
// resolved, it names a regular file inside that managed folder: the page
// must not be able to make the result download copy any other file of the
// user's into a project. A URL, or a relative source, is left to the
// downloader and never refused here.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace tavik::commands::ai_studio_media_source {

// Whether `text` begins with a URL scheme: a letter, then letters, digits,
// "+", "-" or ".", at least two characters before the first ":" (so a drive
// letter such as "C:" is no scheme).
bool has_url_scheme(std::string_view text);

// The lower-case extension (1 to 8 characters) of the last "/" or "\"
// segment; for a URL the query and fragment are cut first.
std::optional<std::string> url_extension(std::string_view url_or_path);

// results_folder / (task_id + "." + extension): the source file's own
// extension unless it is missing, not UTF-8 or exactly "bin"; then the
// URL's, else "bin".
std::filesystem::path result_destination(const std::filesystem::path& results_folder, std::string_view task_id,
                                         std::string_view url, const std::filesystem::path& source_file);

// None for a URL or relative source; the canonical path of a regular file
// inside `managed_folder`; Io when either cannot be canonicalised;
// EditRejected for anything else.
Result<std::optional<std::filesystem::path>> verified_local_connector_result(std::string_view source,
                                                                             const std::filesystem::path& managed_folder);

// The managed folder by task id: "zervq-…" the cache folder's
// "zervq-results", any other the Dreamina root's "downloads" (none when
// there is no Dreamina root).
Result<std::optional<std::filesystem::path>> verified_generation_result(std::string_view task_id,
                                                                        std::string_view source);

}  // namespace tavik::commands::ai_studio_media_source
