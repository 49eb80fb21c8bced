#include "commands/media/text_file.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "utils/atomic_write.hpp"
#include "utils/hash.hpp"

namespace tavik::commands::media::text_file {

namespace {

constexpr std::array<std::string_view, 22> kExtensions = {
    "txt", "md", "markdown", "json", "html", "htm", "css",  "js",  "ts",   "srt",  "vtt",
    "ass", "ssa", "sbv",     "csv",  "xml",  "yaml", "yml", "toml", "tavik", "py", "sh"};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

Result<void> replace_text_file(const std::string& path, std::string_view contents,
                               const std::optional<std::string>& expected_sha256) {
    const std::filesystem::path target(path);
    std::string extension = target.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    if (std::find(kExtensions.begin(), kExtensions.end(), lower(extension)) == kExtensions.end()) {
        return std::unexpected(TavikError::edit_rejected("unsupported text file extension: " + extension));
    }
    if (contents.size() > kInlineEditorLimit) {
        return std::unexpected(TavikError::edit_rejected("text file exceeds the inline editor limit"));
    }
    if (expected_sha256) {
        std::ifstream in(target, std::ios::binary);
        std::ostringstream present;
        if (in) present << in.rdbuf();
        if (!in || utils::sha256_hex(present.str()) != lower(*expected_sha256)) {
            return std::unexpected(
                TavikError::edit_rejected("File changed since it was read; read it again before writing"));
        }
    }
    auto written = utils::write_bytes_atomic_blocking(target, contents, std::nullopt);
    if (!written) return std::unexpected(written.error().to_tavik_error());
    return {};
}

}  // namespace tavik::commands::media::text_file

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
