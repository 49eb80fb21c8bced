#include "persistence/trash/trash_platform.hpp"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/trash.hpp"
#include "utils/log.hpp"
#include "utils/sync_folder.hpp"

namespace tavik::commands::project::trash_platform {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kLog = "tavik_app_lib::commands::project::trash_platform";

std::mutex hook_mutex;
RenameHook rename_hook;  // guarded by hook_mutex
}  // namespace

void set_rename_hook(RenameHook hook) {
    std::lock_guard lock(hook_mutex);
    rename_hook = std::move(hook);
}

std::expected<void, std::error_code> rename_noreplace(const fs::path& from, const fs::path& to) {
    RenameHook hook;
    {
        std::lock_guard lock(hook_mutex);
        hook = rename_hook;
    }
    if (hook) return hook(from, to);
    return utils::rename_noreplace(from, to);
}

std::expected<void, std::error_code> replace_file(const fs::path& from, const fs::path& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (to.has_parent_path()) {
        if (const std::error_code synced = utils::sync_folder(to.parent_path())) {
            log::warn(kLog, "media trash manifest directory sync failed", {{"error", synced.message()}});
        }
    }
    return {};
}

Result<void> move_to_os_trash(const fs::path& path) {
    auto moved = platform::move_to_trash(path);
    if (moved) return {};
    std::error_code ec;
    (void)fs::status(path, ec);
    if (ec) return {};  // gone either way
    return std::unexpected(TavikError::io("move expired media to the operating system Trash: " + moved.error()));
}

}  // namespace tavik::commands::project::trash_platform
