#pragma once
// What the project commands share: a path as their messages and logs show
// it, a system error as text, the project errors built from a message, and
// the log targets several of their sources write under.

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/error.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::project {

inline constexpr std::string_view kBulkMigrationLogTarget = "tavik_app_lib::commands::project::bulk_migration";
inline constexpr std::string_view kOnboardingSampleLogTarget = "tavik_app_lib::commands::project::onboarding_sample";

// The path's bytes as UTF-8, invalid sequences replaced.
inline std::string display(const std::filesystem::path& path) { return utils::lossy_utf8(path.native()); }

inline std::string error_text(const std::error_code& ec) { return os_error_text(ec.value()); }

inline TavikError corrupted(std::string message) { return error_kind::ProjectCorrupted{std::move(message)}; }

inline TavikError repository_text(std::string text) { return error_kind::ProjectRepository{std::move(text)}; }

}  // namespace tavik::commands::project
