#pragma once
// Reading back the auto-save copy of a legacy single-file project (the file
// beside it that state/legacy_autosave names): its bytes, read only from a
// regular file of a bounded size.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace tavik::commands::auto_save {

// The copy is outside text and may be as large as a whole project printed
// out; beyond this it is refused rather than read into memory.
inline constexpr std::uintmax_t kAutosaveMaxBytes = 256u * 1024u * 1024u;

// The whole file at `path`, opened without following a final symbolic link
// and refused unless it is a regular file of at most `max_bytes`. The error
// is the reason as text ("not a regular file", "file is larger than N
// bytes", or the system's message).
std::expected<std::string, std::string> read_regular_file_text(const std::filesystem::path& path,
                                                                std::uintmax_t max_bytes = kAutosaveMaxBytes);

}  // namespace tavik::commands::auto_save
