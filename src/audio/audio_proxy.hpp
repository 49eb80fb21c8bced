#pragma once
// Audio PCM proxies: a 16-bit stereo WAV copy of a media file's whole audio
// for the page's own processing, kept in a private cache folder and named
// after the source's path, size and modification time, so an unchanged
// source is answered without decoding again.

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state {
class ProjectSession;
}
namespace tavik::mlt {
class MltRuntime;
}

namespace tavik::commands::audio_proxy {

inline constexpr const char* FOLDER_NAME = "tavik_audio_proxy_cache";

// `utils::cache_dir()/tavik_audio_proxy_cache` (nothing created).
Result<std::filesystem::path> cache_dir();
// cache_dir()/{key}.wav, the key being BLAKE3 over the path text (lossy
// UTF-8), the size (u64 LE) and the modification time in ns (u128 LE, 0 when
// unknown or before the epoch). Io "stat failed for {path}: {error}".
Result<std::filesystem::path> proxy_path(const std::filesystem::path& source);
// "{stem}.{uuid}.partial.wav" beside the proxy: never mistaken for one.
std::filesystem::path partial_path(const std::filesystem::path& proxy);
// Whether a usable proxy is at `proxy`. The entry itself is examined, never
// a link's target: a link or folder there is refused, an empty file removed.
Result<bool> has_valid_cached_proxy(const std::filesystem::path& proxy);
// Moves the finished partial file into place; a concurrent request that
// finished the same proxy first counts as success.
Result<void> commit_proxy(const std::filesystem::path& partial, const std::filesystem::path& proxy);
// Whether `path` is the proxy of one of `sources` (for the stream scheme's
// access check).
bool is_proxy_for_sources(const std::filesystem::path& path, std::span<const std::filesystem::path> sources);

// The command: the WAV proxy of the project media file at `file_path`,
// exported once and answered from the cache while the file is unchanged.
// Its body is with the adapter, commands/audio_proxy_extract.cpp;
// commands/audio_proxy.hpp registers it.
runtime::Task<Result<std::string>> extract_audio_pcm(std::shared_ptr<state::ProjectSession> session,
                                                     std::shared_ptr<mlt::MltRuntime> runtime, std::string file_path);

}  // namespace tavik::commands::audio_proxy
