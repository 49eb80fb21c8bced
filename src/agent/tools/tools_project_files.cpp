#include "agent/tools/tools_project_files.hpp"

#include <cstdio>
#include <ctime>
#include <system_error>

#include "utils/hash.hpp"
#include "utils/read_file.hpp"

namespace tavik::commands::agent_tools::tools_project_files {

namespace fs = std::filesystem;

std::expected<fs::path, std::string> resolve(const fs::path& root, std::string_view relative, bool must_exist) {
    const fs::path rel(relative);
    if (relative.empty() || rel.is_absolute() || rel.has_root_name()) {
        return std::unexpected(std::string("use a project-relative path"));
    }
    for (const fs::path& c : rel) {
        if (c.native() == "..") return std::unexpected(std::string("path traversal is not allowed"));
    }
    fs::path out = root / rel;
    if (must_exist) {
        std::error_code ec;
        (void)fs::symlink_status(out, ec);
        if (ec) return std::unexpected("path does not exist: " + std::string(relative));
    }
    return out;
}

// Far beyond any text file the agent reads whole.
constexpr std::uintmax_t kMaxProjectTextBytes = std::uintmax_t{64} << 20;

std::expected<std::string, std::string> read_text(const fs::path& path) {
    auto text = utils::read_text_file(path, kMaxProjectTextBytes);
    if (text) return std::move(*text);
    switch (text.error().kind()) {
        case utils::ReadFileError::Kind::NotUtf8: return std::unexpected("not a UTF-8 text file: " + path.string());
        case utils::ReadFileError::Kind::TooLarge:
            return std::unexpected("cannot read " + path.string() + ": " + text.error().reason());
        default: return std::unexpected("cannot read " + path.string());
    }
}

std::string modified_stamp(std::chrono::system_clock::time_point time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    ::localtime_r(&t, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char zone[24];
    std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    return std::string(date) + zone;
}

std::string digest(std::string_view text) { return utils::sha256_hex(text); }

}  // namespace tavik::commands::agent_tools::tools_project_files
