#pragma once
// What the AI studio's media handling lends to other writers of its media
// folder: cleaning a file name that came from outside, and taking the
// project's workspace lock from the media folder's path.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "persistence/dirs.hpp"
#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::commands::ai_studio_media {

// Surrounding white space trimmed, every "/" and "\" made "_", leading dots
// removed; nothing when no name is left (or only "." or "..").
std::optional<std::string> sanitize_file_name(std::string_view name);

// The workspace lifecycle lock of the project folder three levels above
// `media_dir` (<project>/.tavik/ai-studio/media), waited for until it is
// free. Io "AI Studio media path has no workspace root: {}" when the path
// has fewer than three ancestors.
runtime::Task<Result<project::WorkspaceLifecycleLock>> lock_media_workspace(std::filesystem::path media_dir);

}  // namespace tavik::commands::ai_studio_media
