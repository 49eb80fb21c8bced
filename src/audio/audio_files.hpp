#pragma once
// What the audio files made for the page share: their folders are private
// to the user (0700, owned, not a link) under the cache folder, since the
// page plays or uploads whatever it finds in them.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace tavik::commands::audio_files {

// `dir` created or checked by utils::ensure_private_dir; a refusal becomes
// Io "{context}: {reason}".
Result<std::filesystem::path> private_folder(const std::filesystem::path& dir, std::string_view context);

// The bare reason of an error, without its kind's prefix, for messages that
// carry it inside their own text.
std::string error_reason(const TavikError& error);

}  // namespace tavik::commands::audio_files
