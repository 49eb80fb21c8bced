#pragma once
// Speech-to-text audio: small mono Opus files the page sends for
// transcription and deletes afterwards. They live in one private folder
// (under the user's cache folder, 0700) and are named by a fresh UUID;
// `cleanup_stt_audio` removes nothing but such files.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::state {
class ProjectSession;
}
namespace tavik::mlt {
class MltRuntime;
}

namespace tavik::commands::stt_audio {

inline constexpr const char* FOLDER_NAME = "tavik_stt_audio";
// Files the page never cleaned up go after this long, as a temporary
// folder's cleaner would remove them.
inline constexpr std::chrono::hours STALE_AGE{72};

// The folder's path (nothing created).
Result<std::filesystem::path> stt_dir_path();
// The folder, created private if needed; on the first call of the process
// its stale owned files are swept. Io "{context}: {error}" on failure.
Result<std::filesystem::path> ensure_stt_dir(std::string_view context);

// A path whose parent is the folder (by components, no links resolved),
// whose extension is "opus" and whose stem is a UUID.
bool is_owned_stt_audio_path(const std::filesystem::path& path);
bool is_owned_stt_audio_path_in(const std::filesystem::path& path, const std::filesystem::path& dir);

// Removes the owned regular files of `dir` last modified before `cutoff`;
// answers how many went. Links, folders and other names stay.
std::size_t sweep_stale_stt_audio(const std::filesystem::path& dir, std::filesystem::file_time_type cutoff);

// The command body: refuses any path that is not an owned file; a file
// already gone is fine.
runtime::Task<Result<void>> cleanup_stt_audio(std::string file_path);

// The command: the media item's sound as a mono Opus file in the folder;
// answers its path. Any number may run at once; none takes a permit.
runtime::Task<Result<std::string>> extract_audio_for_stt(std::shared_ptr<state::ProjectSession> session,
                                                         std::shared_ptr<mlt::MltRuntime> runtime,
                                                         std::string file_path);

// Binds the speech-to-text audio commands.
Result<void> register_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::stt_audio
