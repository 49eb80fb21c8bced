// The path guard and the two fingerprints of a file's state.

#include "agent/tools/project_files_io.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "utils/hash.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::agent_tools::project_files_io {

namespace fs = std::filesystem;

namespace {

// Components the usual POSIX way: empty segments (doubled or trailing
// slashes) vanish, and "." counts only as the very first segment, where it
// is refused below as traversal.
std::vector<std::string_view> components_of(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t at = 0;
    while (at <= path.size()) {
        const std::size_t slash = path.find('/', at);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        const std::string_view segment = path.substr(at, end - at);
        if (!segment.empty() && (segment != "." || (out.empty() && at == 0))) out.push_back(segment);
        if (slash == std::string_view::npos) break;
        at = slash + 1;
    }
    return out;
}

// A name beginning with "." (".git", "..notes", the managed ".tavik") or
// holding a C0 or C1 control character.
bool hidden_or_control(std::string_view component) {
    const std::string text = utils::lossy_utf8(component);
    if (text.starts_with('.')) return true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        // U+0080..U+009F are encoded C2 80..C2 9F.
        if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
    }
    return false;
}

bool lies_within(const fs::path& inner, const fs::path& outer) {
    auto i = inner.begin();
    for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *i != *o) return false;
    }
    return true;
}

}  // namespace

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

ResolveOutcome resolve_checked(const fs::path& root, std::string_view relative, bool allow_missing) {
    std::error_code ec;
    const fs::path base = fs::canonical(root, ec);
    if (ec) return Refused{ec.message()};
    if (relative.find_first_of(":\\") != std::string_view::npos || relative.size() > kMaxPathBytes ||
        relative.starts_with('/')) {
        return Refused{"use a project-relative path"};
    }
    const auto components = components_of(relative);
    if (components.empty() || components.size() > kMaxComponents) return Refused{"path must have 1..16 components"};

    // Every name is checked before the folder is looked at, so that a
    // traversal is refused as one even where its first folder is missing.
    for (const std::string_view component : components) {
        if (component == "." || component == "..") return Refused{"path traversal is not allowed"};
        if (hidden_or_control(component)) return Refused{std::string(kHiddenPathMessage)};
    }
    fs::path built = base;
    for (std::size_t k = 0; k < components.size(); ++k) {
        built /= std::string(components[k]);
        struct ::stat info {};
        if (::lstat(built.c_str(), &info) == 0) {
            if (S_ISLNK(info.st_mode)) return Refused{"symlink paths are not allowed"};
            continue;
        }
        const int error = errno;
        const bool last = k + 1 == components.size();
        if (error == ENOENT && allow_missing && last) continue;
        if (error == ENOENT) return MissingComponent{system_text(error), k};
        return Refused{system_text(error)};
    }
    if (!built.has_parent_path()) return Refused{"path has no parent"};
    const fs::path parent = fs::canonical(built.parent_path(), ec);
    if (ec) return Refused{ec.message()};
    if (!lies_within(parent, base)) return Refused{"path escapes the project"};
    return built;
}

std::expected<fs::path, std::string> resolve(const fs::path& root, std::string_view relative, bool allow_missing) {
    auto outcome = resolve_checked(root, relative, allow_missing);
    if (auto* path = std::get_if<fs::path>(&outcome)) return std::move(*path);
    if (auto* refused = std::get_if<Refused>(&outcome)) return std::unexpected(std::move(refused->message));
    return std::unexpected(std::move(std::get<MissingComponent>(outcome).error));
}

std::string digest(std::string_view bytes) { return utils::sha256_hex(bytes); }

std::string modified_stamp(std::chrono::system_clock::time_point time) {
    // Whole seconds, fractions dropped: floor, so that 0.9 s past a second
    // stays in it also before 1970.
    const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
    const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm local{};
    ::localtime_r(&t, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    if (offset == 0) return std::string(date) + "Z";
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[24];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::string(date) + zone;
}

}  // namespace tavik::commands::agent_tools::project_files_io
