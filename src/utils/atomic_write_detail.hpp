#pragma once
// Pieces shared by the writers and the cleanup of utils/atomic_write; not for
// other modules.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <unistd.h>

#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"

namespace tavik::utils::atomic_write_detail {

inline constexpr std::string_view kLogTarget = "tavik_app_lib::utils::atomic_write";

using utils::lossy_utf8;

// A path as shown in messages and logs.
inline std::string display_path(const std::filesystem::path& path) {
    return lossy_utf8(path.native());
}

using Fd = utils::UniqueFd;

}  // namespace tavik::utils::atomic_write_detail
