#pragma once
// Copies of chat pictures and clips kept by the project: into its chat
// media folder or into the AI studio's results, named by content (BLAKE3),
// so the same bytes copied twice are one file. Only files the chat could
// show may be copied: files of the project (of `.tavik` only its servable
// media), the video-to-video stills, and, for the AI studio, the synced
// chat media folder.

#include <filesystem>
#include <optional>

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::agent_chat_media_copy {

enum class CopyTarget { ChatMedia, AiStudioResults };

// Component-wise prefix test of two canonical paths: "/a/bc" is not inside
// "/a/b".
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

// The target folder inside the project folder.
std::filesystem::path directory(CopyTarget target, const std::filesystem::path& project_root);

// The first 16 hex digits of the bytes' BLAKE3, ".", and the file's own
// extension (case kept) when it is 1 to 16 ASCII letters or digits, else
// "bin".
Result<std::string> content_name(const std::filesystem::path& path);

// The file work of both commands (blocking): the checks, then a copy by
// content into the target folder through a temporary in it; answers the
// copy's path, or the source itself when it already lies in the target.
// `still_dir` is the stills folder the chat media target also admits.
Result<std::filesystem::path> copy_into(const std::filesystem::path& source,
                                        const std::filesystem::path& expected_root,
                                        const std::filesystem::path& project_root, CopyTarget target,
                                        const std::optional<std::filesystem::path>& extra_dir,
                                        const std::optional<std::filesystem::path>& still_dir);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::agent_chat_media_copy
