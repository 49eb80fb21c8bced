#include "caption/file_bytes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "caption/import_error.hpp"
#include "utils/json/detail/utf8.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::caption {

namespace {

TavikError read_error(const std::filesystem::path& path, std::string why) {
    return caption_import_error("read", "read " + path.string() + ": " + std::move(why));
}

std::string too_large_text() {
    return "the file is larger than " + std::to_string(kMaxCaptionFileBytes >> 20) +
           " MiB, more than a caption file can be";
}

// The last component as the path spells it: trailing slashes ignored, "."
// and ".." name no file.
std::string_view last_component(const std::string& path) {
    std::string_view p = path;
    while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
    const std::size_t slash = p.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return {};
    return name;
}

// Where the extension's dot stands, or npos: a leading dot starts no
// extension.
std::size_t extension_dot(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot == 0 ? std::string_view::npos : dot;
}

}  // namespace

std::expected<std::string, std::string> read_capped_bytes(const std::filesystem::path& path) {
    utils::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(os_error_text(errno));
    std::string bytes;
    struct stat info {};
    if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) {
        const auto size = static_cast<std::uint64_t>(info.st_size);
        if (size > kMaxCaptionFileBytes) return std::unexpected(too_large_text());
        bytes.reserve(static_cast<std::size_t>(size));
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        if (n == 0) return bytes;
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxCaptionFileBytes) {
            return std::unexpected(too_large_text());
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

Result<std::string> read_caption_file_bytes(const std::filesystem::path& path) {
    auto bytes = read_capped_bytes(path);
    if (!bytes) return std::unexpected(read_error(path, std::move(bytes.error())));
    return std::move(*bytes);
}

Result<DecodedText> read_decoded_caption_file(const std::filesystem::path& path) {
    auto bytes = read_caption_file_bytes(path);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    return decode_srt_bytes(*bytes);
}

std::string caption_file_name(const std::filesystem::path& path) {
    const std::string_view name = last_component(path.native());
    const std::string_view stem = name.substr(0, extension_dot(name));
    if (stem.empty() || !json::detail::valid_utf8(stem)) return "Captions";
    return std::string(stem);
}

std::string file_extension(const std::filesystem::path& path) {
    const std::string_view name = last_component(path.native());
    const std::size_t dot = extension_dot(name);
    return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

}  // namespace tavik::caption
