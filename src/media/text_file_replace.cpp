#include "media/text_file_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "state/project_self_writes.hpp"
#include "utils/atomic_write.hpp"
#include "utils/hash.hpp"
#include "utils/read_file.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::media {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 14> kTextExtensions = {
    "md", "txt", "htm", "csv", "yml", "srt", "vtt", "ass", "ssa", "html", "json", "yaml", "webvtt", "markdown"};

std::error_code errno_code() { return {errno, std::system_category()}; }

TavikError io_error_of(const std::error_code& error) { return TavikError::from_io(error); }

TavikError changed_since_read() {
    return TavikError::edit_rejected("File changed since it was read; read it again before writing");
}

std::string path_shown(const fs::path& path) { return utils::lossy_utf8(path.native()); }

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

utils::IoResult fill_staging(const fs::path& staging, const fs::path& target, std::string_view text) {
    utils::UniqueFd fd(::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(errno_code());
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno_code());
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0) return std::unexpected(errno_code());
    if (::fchmod(fd.get(), info.st_mode & 07777) != 0) return std::unexpected(errno_code());
    if (::fsync(fd.get()) != 0) return std::unexpected(errno_code());
    // The rename that follows is this process's own change.
    state::stamp_project_self_write(target);
    return {};
}

}  // namespace

TavikError text_file_over_limit() { return TavikError::edit_rejected("text file exceeds the inline editor limit"); }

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
    return std::unexpected(TavikError::edit_rejected("unsupported text file extension: " + path_shown(path)));
}

Result<void> replace_text_file(const fs::path& path, std::string_view text,
                               std::optional<std::string_view> expected_digest) {
    if (auto supported = assert_supported_text_path(path); !supported) return supported;
    if (text.size() > kInlineEditorLimit) return std::unexpected(text_file_over_limit());

    const auto lock = file_lock(path);
    std::lock_guard hold(*lock);

    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(io_error_of(errno_code()));
    if (static_cast<std::uint64_t>(info.st_size) > kInlineEditorLimit) return std::unexpected(text_file_over_limit());
    if (expected_digest) {
        auto current = utils::read_file_bytes(path, kInlineEditorLimit);
        if (!current && current.error().kind() == utils::ReadFileError::Kind::TooLarge) {
            return std::unexpected(text_file_over_limit());
        }
        if (!current) return std::unexpected(io_error_of(current.error().code()));
        if (utils::sha256_hex(*current) != *expected_digest) return std::unexpected(changed_since_read());
    }
    const fs::path folder = path.parent_path();
    if (folder.empty()) return std::unexpected(TavikError::edit_rejected("file has no parent"));
    const fs::path staging = folder / (".tavik-text-" + utils::Uuid::v4().to_string() + ".tmp");
    auto replaced = utils::replace_file(path, staging, [&](const fs::path& tmp) { return fill_staging(tmp, path, text); });
    if (!replaced) return std::unexpected(io_error_of(replaced.error()));
    return {};
}

}  // namespace tavik::commands::media
