#include "audio/audio_files.hpp"

#include <fmt/format.h>

#include "utils/user_dirs.hpp"

namespace tavik::commands::audio_files {

std::string error_reason(const TavikError& error) {
    if (const auto* io = error.as<error_kind::Io>()) return io->text;
    if (const auto* full = error.as<error_kind::DiskFull>()) return full->detail;
    return error.to_string();
}

Result<std::filesystem::path> private_folder(const std::filesystem::path& dir, std::string_view context) {
    auto made = utils::ensure_private_dir(dir);
    if (!made) return std::unexpected(TavikError::io(fmt::format("{}: {}", context, error_reason(made.error()))));
    return made;
}

}  // namespace tavik::commands::audio_files
