#pragma once
// The output path a queued export gets, and the check that its folder can
// take it. Paths are byte paths; as text, invalid UTF-8 shows as U+FFFD.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "types/export/range.hpp"

namespace tavik::commands::export_validation {

// The codec's extension ("mp4", "mov"; none for the frame folders of
// "Exr"). With `overwrite` false (and always for "Exr") a taken name becomes
// the first free "stem (n).ext" beside it. Never fails.
std::string sanitize_output_path(std::string_view path, types::export_::VideoCodec codec, bool overwrite);

// The folder exists and a file can be made in it: a write probe is created
// exclusively and removed at once. Refusals are InvalidExportSettings.
Result<void> validate_output_path(const std::filesystem::path& path);

// Whether anything exists at the path, following links (a dangling link is free).
bool path_taken(const std::filesystem::path& path);

// The path as text, bytes that are not UTF-8 shown as U+FFFD.
std::string path_text(const std::filesystem::path& path);

// False for an empty path and a root alone; a bare file name has the empty
// folder as its parent, which is never resolved against the current one.
bool has_parent_folder(const std::filesystem::path& path);

}  // namespace tavik::commands::export_validation
