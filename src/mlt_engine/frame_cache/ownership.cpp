#include "mlt_engine/frame_cache/ownership.hpp"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils/json/detail/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::mlt_engine::frame_cache {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

std::expected<std::string, std::error_code> read_whole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::unexpected(std::make_error_code(std::errc::io_error));
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::unexpected(std::make_error_code(std::errc::io_error));
    return bytes;
}

bool lower_hex(std::string_view text) {
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The last component as UTF-8 text, or none.
std::optional<std::string> file_name_of(const std::filesystem::path& path) {
    const auto name = path.filename().native();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    if (!json::detail::valid_utf8(name)) return std::nullopt;
    return name;
}

}  // namespace

std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& directory) {
    std::error_code ec;
    if (std::filesystem::is_directory(directory, ec)) return {};
    const auto parent = directory.parent_path();
    if (!parent.empty() && parent != directory) {
        if (auto made = create_private_directories(parent); !made) return made;
    }
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(last_error());
    if (!std::filesystem::is_directory(directory, ec)) {
        return std::unexpected(ec ? ec : std::make_error_code(std::errc::not_a_directory));
    }
    return {};
}


OwnershipResult claim_directory(const std::filesystem::path& directory) {
    if (auto made = create_private_directories(directory); !made) return std::unexpected(made.error());
    const auto marker = directory / kOwnershipMarkerName;
    std::error_code ec;
    if (std::filesystem::is_regular_file(marker, ec)) {
        auto bytes = read_whole(marker);
        if (!bytes) return std::unexpected(bytes.error());
        return *bytes == kOwnershipMarkerContent;
    }
    std::filesystem::directory_iterator it(directory, ec);
    if (ec) return std::unexpected(ec);
    if (it != std::filesystem::directory_iterator()) return false;  // someone else's files: never adopted
    // Created exclusively: a marker (or anything) that appeared meanwhile
    // is not overwritten.
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(last_error());
    const ssize_t written = ::write(fd, kOwnershipMarkerContent.data(), kOwnershipMarkerContent.size());
    const std::error_code write_error = written < 0 ? last_error() : std::error_code{};
    const bool closed = ::close(fd) == 0;
    if (written != static_cast<ssize_t>(kOwnershipMarkerContent.size()) || !closed) {
        ::unlink(marker.c_str());
        return std::unexpected(write_error ? write_error : std::make_error_code(std::errc::io_error));
    }
    return true;
}

bool is_owned(const std::filesystem::path& directory) {
    auto bytes = read_whole(directory / kOwnershipMarkerName);
    return bytes && *bytes == kOwnershipMarkerContent;
}

std::expected<void, std::error_code> release_directory(const std::filesystem::path& directory) {
    return remove_if_present(directory / kOwnershipMarkerName);
}

std::expected<void, std::error_code> remove_if_present(const std::filesystem::path& file) {
    if (::unlink(file.c_str()) == 0 || errno == ENOENT) return {};
    return std::unexpected(last_error());
}

bool is_cache_file(const std::filesystem::path& path) {
    const auto name = file_name_of(path);
    if (!name || name->size() != 64 + kCacheFileExtension.size()) return false;
    return lower_hex(std::string_view(*name).substr(0, 64)) &&
           std::string_view(*name).substr(64) == kCacheFileExtension;
}

bool is_temp_file(const std::filesystem::path& path) {
    const auto name = file_name_of(path);
    constexpr std::string_view kTmp = ".tmp";
    if (!name || name->size() < 1 + 64 + 1 + kTmp.size() + 1) return false;
    const std::string_view text(*name);
    if (text.front() != '.' || !text.ends_with(kTmp)) return false;
    if (!lower_hex(text.substr(1, 64)) || text[65] != '.') return false;
    const auto uuid = text.substr(66, text.size() - 66 - kTmp.size());
    return utils::Uuid::parse(uuid).has_value();
}

}  // namespace tavik::mlt_engine::frame_cache
