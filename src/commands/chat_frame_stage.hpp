#pragma once
// `stage_frame_file`: a picture the user picked from anywhere on the disk,
// copied into the project's AI studio sources before the chat attaches it.
// Only the picture kinds the chat sends, 1 byte to 128 MiB.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "ipc/dispatch.hpp"

namespace tavik::commands::chat_frame_stage {

inline constexpr std::uint64_t kMaxStagedFrameBytes = 134217728;

// The staged file's name: the source's stem made safe ("image" when nothing
// is left), "-", 8 random hex digits, "." and the lower-cased extension.
std::string staged_name(const std::filesystem::path& source, const std::string& lower_ext);

// The file work of the staging (blocking): makes the sources folder, which
// must still lie inside the project once canonical, and copies the source
// in as `name` through a synced temporary renamed into place.
Result<std::filesystem::path> stage_copy(const std::filesystem::path& source,
                                         const std::filesystem::path& project_root,
                                         const std::filesystem::path& destination_dir, const std::string& name);

Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::chat_frame_stage
