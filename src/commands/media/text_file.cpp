#include "commands/media/text_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "utils/atomic_write.hpp"
#include "utils/hash.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::media {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 14> kTextExtensions = {
    "md", "txt", "htm", "csv", "yml", "srt", "vtt", "ass", "ssa", "html", "json", "yaml", "webvtt", "markdown"};

std::error_code last_os_error() { return {errno, std::system_category()}; }

TavikError io_failure(const std::error_code& error) { return TavikError::from_io(error); }

TavikError over_limit() { return TavikError::edit_rejected("text file exceeds the inline editor limit"); }

// The process's replacements of one file take turns: the digest check and
// the rename must see the same file, or a second writer's text could be
// lost between them. Keyed by the canonical path.
std::shared_ptr<std::mutex> file_lock(const fs::path& path) {
    static auto* mutex = new std::mutex;  // never destroyed: writers may outlive static objects
    static auto* locks = new std::unordered_map<std::string, std::weak_ptr<std::mutex>>;
    std::error_code error;
    fs::path key = fs::canonical(path, error);
    if (error) key = path;
    std::lock_guard hold(*mutex);
    auto& slot = (*locks)[key.native()];
    if (auto live = slot.lock()) return live;
    std::erase_if(*locks, [](const auto& entry) { return entry.second.expired(); });
    auto fresh = std::make_shared<std::mutex>();
    (*locks)[key.native()] = fresh;
    return fresh;
}

std::expected<std::string, std::error_code> read_bounded(const fs::path& path, std::uint64_t limit) {
    utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(last_os_error());
    std::string bytes;
    std::array<char, 64 * 1024> buffer{};
    while (bytes.size() <= limit) {
        const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        if (n == 0) break;
        bytes.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return bytes;
}

utils::IoResult fill_staging(const fs::path& staging, const fs::path& target, std::string_view text) {
    utils::UniqueFd fd(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(last_os_error());
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_os_error());
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) return std::unexpected(last_os_error());
    if (::fchmod(fd.get(), info.st_mode & 07777) != 0) return std::unexpected(last_os_error());
    if (::fsync(fd.get()) != 0) return std::unexpected(last_os_error());
    return {};
}

}  // namespace

bool is_text_file(const fs::path& path) {
    const std::string name = path.filename().native();
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (std::string_view known : kTextExtensions) {
        if (extension == known) return true;
    }
    return false;
}

Result<void> assert_supported_text_path(const fs::path& path) {
    if (is_text_file(path)) return {};
    return std::unexpected(
        TavikError::edit_rejected("unsupported text file extension: " + utils::lossy_utf8(path.native())));
}

Result<std::int64_t> mtime_ms(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(io_failure(last_os_error()));
    if (info.st_mtim.tv_sec < 0) {
        return std::unexpected(TavikError::io("mtime before UNIX epoch: " + std::to_string(-info.st_mtim.tv_sec) +
                                              "s"));
    }
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000;
}

Result<void> replace_text_file(const fs::path& path, std::string_view text,
                               std::optional<std::string_view> expected_digest) {
    if (auto supported = assert_supported_text_path(path); !supported) return supported;
    if (text.size() > kInlineEditorLimit) return std::unexpected(over_limit());

    const auto lock = file_lock(path);
    std::lock_guard hold(*lock);

    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(io_failure(last_os_error()));
    if (static_cast<std::uint64_t>(info.st_size) > kInlineEditorLimit) return std::unexpected(over_limit());
    if (expected_digest) {
        auto current = read_bounded(path, kInlineEditorLimit);
        if (!current) return std::unexpected(io_failure(current.error()));
        if (current->size() > kInlineEditorLimit) return std::unexpected(over_limit());
        if (utils::sha256_hex(*current) != *expected_digest) {
            return std::unexpected(
                TavikError::edit_rejected("File changed since it was read; read it again before writing"));
        }
    }
    const fs::path folder = path.parent_path();
    if (folder.empty()) return std::unexpected(TavikError::edit_rejected("file has no parent"));
    const fs::path staging = folder / (".tavik-text-" + utils::Uuid::v4().to_string() + ".tmp");
    auto replaced = utils::replace_file(path, staging, [&](const fs::path& tmp) { return fill_staging(tmp, path, text); });
    if (!replaced) return std::unexpected(io_failure(replaced.error()));
    return {};
}

runtime::Task<void> TextFileWatcher::notify_write(fs::path path) {
    auto stamp = mtime_ms(path);
    if (!stamp) co_return;
    co_await publish_write(std::move(path), *stamp);
}

runtime::Task<void> TextFileWatcher::publish_write(fs::path, std::int64_t) {
    // No file is watched until the page opens one, so there is nobody to tell.
    co_return;
}

}  // namespace tavik::commands::media
