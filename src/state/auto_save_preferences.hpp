#pragma once
// The auto-save preferences file, autosave.json in the configuration folder:
// reading it into a window's AutoSaveState and writing it back. Reading never
// writes: a damaged file stays until the next preference change rewrites it.

#include <cstdint>
#include <filesystem>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state {

struct AutoSaveState;

struct AutoSavePreferences {
    bool enabled = true;
    std::uint64_t interval_secs = 300;

    friend bool operator==(const AutoSavePreferences&, const AutoSavePreferences&) = default;
};

inline constexpr std::uint64_t kMinAutoSaveIntervalSecs = 60;
inline constexpr std::uint64_t kMaxAutoSaveIntervalSecs = 3600;

constexpr bool auto_save_interval_in_range(std::uint64_t secs) {
    return secs >= kMinAutoSaveIntervalSecs && secs <= kMaxAutoSaveIntervalSecs;
}

// autosave.json in the configuration folder; Io "app_config_dir: …" when that
// folder cannot be resolved.
Result<std::filesystem::path> preferences_path();

// The preferences a file holds: the defaults when it is missing or damaged
// (the damage is logged), the default interval when its interval is out of
// range. Only a file that exists but cannot be read is an error.
Result<AutoSavePreferences> load_from_path(const std::filesystem::path& path);

// Puts the values into the window's state without waiting: a held interval
// mutex is an Internal error and nothing is stored.
Result<void> store_preferences(AutoSaveState& state, const AutoSavePreferences& preferences);

// Loads the file into the window's state (set-up code: never waits).
Result<void> hydrate_auto_save_preferences(AutoSaveState& state);
Result<void> hydrate_from_path(AutoSaveState& state, const std::filesystem::path& path);

// Writes the file atomically as pretty JSON.
runtime::Task<Result<void>> persist_auto_save_preferences(AutoSavePreferences preferences);
runtime::Task<Result<void>> persist_to_path(std::filesystem::path path, AutoSavePreferences preferences);

}  // namespace tavik::state
