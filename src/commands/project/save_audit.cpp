#include "commands/project/save_audit.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "utils/log.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::commands::project::save_audit {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::save_audit";

std::error_code write_line(const std::filesystem::path& path, std::string_view line) {
    utils::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) return {errno, std::generic_category()};
    std::string bytes(line);
    bytes.push_back('\n');
    // One write per line keeps concurrent appenders from interleaving.
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {errno, std::generic_category()};
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

void append(const std::filesystem::path& path, std::string_view line) {
    std::error_code error;
    auto size = std::filesystem::file_size(path, error);
    if (!error && size > ROTATE_BYTES) {
        auto rotated = path;
        rotated.replace_extension("log.1");
        std::filesystem::rename(path, rotated, error);
    }
    if (auto failed = write_line(path, line)) {
        log::debug(kLogTarget, "audit write failed",
                   {{"path", path.string()}, {"error", failed.message()}});
    }
}

}  // namespace tavik::commands::project::save_audit
