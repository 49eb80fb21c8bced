#include "commands/zervq_pipeline/write_all.hpp"

#include <unistd.h>

#include <cerrno>

#include "base/error.hpp"

namespace tavik::commands::zervq_pipeline {

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}  // namespace tavik::commands::zervq_pipeline
