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

// A name from outside made safe to create inside one folder: surrounding
// (Unicode) white space trimmed, every "/" and "\" made "_", leading dots
// removed, so it can neither climb out nor hide; nothing when no name is
// left. Inner and trailing dots stay.
std::optional<std::string> sanitize_file_name(std::string_view name);

// The workspace lifecycle lock of the project folder three levels above
// `media_dir` (<project>/.tavik/ai-studio/media), as
// `acquire_workspace_lifecycle_lock_waiting` gives it: a holder in this
// process is waited for up to 5 seconds. Every writer into the media folder
// (result landing, colour match, crop renders, snapshots, the cleanup)
// takes it, so none of them sees another's half-done moves. Io "AI Studio
// media path has no workspace root: {}" when the path has fewer than three
// ancestors.
runtime::Task<Result<project::WorkspaceLifecycleLock>> lock_media_workspace(std::filesystem::path media_dir);

}  // namespace tavik::commands::ai_studio_media
