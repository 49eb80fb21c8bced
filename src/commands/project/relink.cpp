#include "commands/project/relink.hpp"
#include "utils/json/value.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "persistence/media/media_audit.hpp"
#include "persistence/project_support.hpp"
#include "persistence/workspace/workspace_writer.hpp"
#include "ipc/bind.hpp"
#include "ipc/dispatch.hpp"
#include "runtime/runtime.hpp"
#include "utils/log_span.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project::relink {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::relink";

// Nanoseconds since the epoch; 0 before it.
std::int64_t staging_stamp() {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
    return std::max<std::int64_t>(ns.count(), 0);
}

runtime::Task<Result<void>> relink_command(RelinkSymlinkRequest request) {
    std::string shown = json::to_text(request).value_or(std::string());
    const log::Span span(log::Level::info, std::string(kLogTarget), "relink_symlink", {{"request", std::move(shown)}});
    auto work = [request = std::move(request)] {
        return swap_symlink(fs::path(request.symlink_path), request.new_target_path);
    };
    try {
        co_return co_await runtime::spawn_blocking(std::move(work));
    } catch (const std::exception& e) {
        co_return std::unexpected(TavikError::internal(fmt::format("relink task panicked: {}", e.what())));
    }
}

}  // namespace

Result<void> swap_symlink(const fs::path& symlink_path, const std::string& new_target_path) {
    if (path_traverses_sidecar(symlink_path) || path_traverses_sidecar(fs::path(new_target_path))) {
        return std::unexpected(TavikError::edit_rejected("Cannot relink paths inside the .tavik/ sidecar"));
    }
    struct ::stat info {};
    if (::stat(new_target_path.c_str(), &info) != 0) {
        return std::unexpected(TavikError::io("Relink target not found: " + new_target_path));
    }
    if (::lstat(symlink_path.c_str(), &info) != 0) {
        return std::unexpected(
            TavikError::io(fmt::format("Cannot stat symlink {}: {}", display(symlink_path), os_error_text(errno))));
    }
    if (!S_ISLNK(info.st_mode)) {
        return std::unexpected(TavikError::edit_rejected(display(symlink_path) + " is not a symlink"));
    }
    // A bare name has the working folder as its parent; only a root has none.
    const fs::path parent = symlink_path.parent_path();
    if (!symlink_path.has_relative_path()) return std::unexpected(TavikError::io("Symlink path has no parent: " + display(symlink_path)));
    const fs::path name = symlink_path.filename();
    if (name.empty() || name == "." || name == "..") {
        return std::unexpected(TavikError::io("Symlink path has no file name: " + display(symlink_path)));
    }
    const fs::path staged = parent / (name.native() + ".relink." + std::to_string(staging_stamp()));
    if (::symlink(new_target_path.c_str(), staged.c_str()) != 0) {
        return std::unexpected(TavikError::io("Failed to create staged symlink: " + os_error_text(errno)));
    }
    if (::rename(staged.c_str(), symlink_path.c_str()) != 0) {
        const int error = errno;
        ::unlink(staged.c_str());
        return std::unexpected(TavikError::io("Failed to swap symlink into place: " + os_error_text(error)));
    }
    media_audit::record("relink-symlink", symlink_path, "to=" + new_target_path);
    return {};
}

Result<void> register_relink_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "relink_symlink", &relink_command,
                             ipc::arg::json<RelinkSymlinkRequest>("request"));
}

}  // namespace tavik::commands::project::relink

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project::relink::RelinkSymlinkRequest);
