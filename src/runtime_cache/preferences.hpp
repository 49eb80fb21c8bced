#pragma once
// The user's runtime cache preferences and their file ("runtime-cache.json").

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime_cache/cache_error.hpp"

namespace tavik::runtime_cache {

inline constexpr std::uint64_t kMinMaxBytes = 1073741824ull;     // 1 GiB
inline constexpr std::uint64_t kDefaultMaxBytes = 10737418240ull;  // 10 GiB
inline constexpr std::uint64_t kMaxMaxBytes = 536870912000ull;   // 500 GiB
inline constexpr std::uint32_t kDefaultUnusedDays = 30;

inline constexpr std::string_view kPreferencesFileName = "runtime-cache.json";
// "cache: absolute location, 1–500 GiB, 1–365 days required" (en dashes).
inline constexpr std::string_view kInvalidPreferences =
    "cache: absolute location, 1\u2013500 GiB, 1\u2013365 days required";

struct CachePreferences {
    std::optional<std::string> location;  // absolute path, none for the default
    std::uint64_t max_bytes = kDefaultMaxBytes;
    std::uint32_t unused_days = kDefaultUnusedDays;
    std::vector<std::string> previous_locations;

    friend bool operator==(const CachePreferences&, const CachePreferences&) = default;
};

// The limits every stored or applied preference keeps.
CacheResult<void> validate(const CachePreferences& preferences);

// Compact JSON with all four keys, in order.
std::string to_json_text(const CachePreferences& preferences);
// Every key optional, unknown keys ignored, a repeated key refused.
CacheResult<CachePreferences> from_json_text(std::string_view text);

// How reading a preferences file went.
enum class LoadOutcome { loaded, missing, unusable };
struct Loaded {
    CachePreferences preferences;  // the defaults unless `loaded`
    LoadOutcome outcome = LoadOutcome::missing;
};
// Reads, parses and validates; anything but a valid file gives the defaults.
// An existing file that cannot be used is logged, so a user who edited it by
// hand can see why it was not applied.
Loaded load(const std::filesystem::path& file);

// Writes the file atomically (a unique temporary beside it, flushed, renamed
// over it), 0600 inside a 0700 folder. An existing file that does not read
// as valid preferences is first kept as "<file>.invalid" rather than lost.
CacheResult<void> save(const std::filesystem::path& file, const CachePreferences& preferences);

}  // namespace tavik::runtime_cache
