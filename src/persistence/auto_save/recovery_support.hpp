#pragma once
// What the crash-recovery sources share: their log target, the refusal when
// this process already holds the project, how a path is shown in messages,
// and the error a snapshot or autosave that does not read back becomes.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::auto_save {

inline constexpr std::string_view kRecoveryLogTarget = "tavik_app_lib::commands::auto_save::recovery";
inline constexpr std::string_view kBusyInThisProcess =
    "This Tavik process is updating this project. Wait for the current operation to finish, then try again.";

inline std::string display(const std::filesystem::path& path) { return utils::lossy_utf8(path.native()); }

inline TavikError corrupted(std::string text) { return TavikError(error_kind::ProjectCorrupted{std::move(text)}); }

}  // namespace tavik::commands::auto_save
