#include "ai_studio/work_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "utils/user_dirs.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::ai_studio {

namespace fs = std::filesystem;

namespace {

TavikError errno_error(const fs::path& path) {
    const std::error_code ec(errno, std::generic_category());
    return TavikError::from_io(ec, path.string() + ": " + ec.message());
}

}  // namespace

Result<fs::path> private_work_folder(std::string_view family) {
    auto cache = utils::cache_dir();
    if (!cache) return std::unexpected(std::move(cache.error()));
    std::error_code ec;
    if (!fs::create_directories(*cache, ec) && ec) {
        return std::unexpected(TavikError::from_io(ec, cache->string() + ": " + ec.message()));
    }
    const fs::path base = *cache / std::string(family);
    if (::mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_error(base));
    struct stat info{};
    if (::lstat(base.c_str(), &info) != 0) return std::unexpected(errno_error(base));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
        return std::unexpected(TavikError::io(base.string() + " is not a folder of this user's"));
    }
    const fs::path folder = base / utils::Uuid::v4().to_string();
    if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected(errno_error(folder));
    return folder;
}

}  // namespace tavik::commands::ai_studio
