#pragma once
// Reading a caption file whole, with a size cap, and the name a caption
// file takes from its path.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "caption/decode.hpp"
#include "base/error.hpp"

namespace tavik::caption {

// Real subtitle files are a few megabytes at most; anything larger is not
// worth holding in memory twice (bytes and decoded text).
inline constexpr std::uint64_t kMaxCaptionFileBytes = 256ULL * 1024 * 1024;

// The file's bytes. Fails with CaptionImport kind "read": "read " + the
// path + ": " + the OS error text, or the size message when the file holds
// more than kMaxCaptionFileBytes.
// The same read, failing with the bare reason (the OS error text or the
// size message) for callers that word the error themselves.
std::expected<std::string, std::string> read_capped_bytes(const std::filesystem::path& path);

Result<std::string> read_caption_file_bytes(const std::filesystem::path& path);

// The file's bytes decoded by decode_srt_bytes, whose errors pass unchanged.
Result<DecodedText> read_decoded_caption_file(const std::filesystem::path& path);

// The path's last component without its last extension ("movie.en.ass"
// gives "movie.en", ".srt" stays ".srt"); "Captions" when the path has no
// usable last component or it is not UTF-8.
std::string caption_file_name(const std::filesystem::path& path);

// The last component's extension without its dot ("" when there is none,
// also for a name that only begins with a dot).
std::string file_extension(const std::filesystem::path& path);

}  // namespace tavik::caption
