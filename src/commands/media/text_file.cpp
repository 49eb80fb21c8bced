#include "commands/media/text_file.hpp"

#include <system_error>

namespace tavik::commands::media {

void TextFileWatcher::notify_write(std::string_view path) {
    std::error_code ec;
    const auto time = std::filesystem::last_write_time(std::filesystem::path(path), ec);
    if (ec) return;
    std::lock_guard lock(mutex_);
    own_writes_.insert_or_assign(std::string(path), time);
}

std::optional<std::filesystem::file_time_type> TextFileWatcher::own_write(std::string_view path) const {
    std::lock_guard lock(mutex_);
    const auto it = own_writes_.find(path);
    if (it == own_writes_.end()) return std::nullopt;
    return it->second;
}

}  // namespace tavik::commands::media
