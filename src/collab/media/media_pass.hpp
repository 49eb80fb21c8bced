#pragma once
// The collaboration media pass and the media bin's intake of synced files,
// as far as they exist yet: both belong to the live sync and media transfer
// work, which has not landed. Until it does the pass answers that it is not
// available and the intake logs that the files stay out of the bin.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::server {
class TavikServerClient;
}

namespace tavik::commands::collab_media {

struct SyncUpReport {
    std::uint64_t uploaded = 0;
    std::uint64_t already = 0;
    std::uint64_t skipped_large = 0;
    std::uint64_t failed = 0;
    friend bool operator==(const SyncUpReport&, const SyncUpReport&) = default;
};

inline constexpr std::string_view kMediaPassNotBuilt = "collaboration media upload is not available yet";

// The upload pass for the project `project_id` in `project_folder`.
runtime::Task<std::expected<SyncUpReport, std::string>> sync_up(platform::AppHandle* app,
                                                                const server::TavikServerClient& client,
                                                                std::string project_id,
                                                                std::filesystem::path project_folder);

// Lets the listed project-relative files enter the foreground window's
// media bin; failures are logged, never answered.
void register_in_media_bin(platform::AppHandle* app, const std::filesystem::path& project_folder,
                           const std::vector<std::string>& rel_paths);

}  // namespace tavik::commands::collab_media

namespace tavik::json {

template <>
struct Codec<commands::collab_media::SyncUpReport> : Record<commands::collab_media::SyncUpReport, "SyncUpReport"> {
    using R = commands::collab_media::SyncUpReport;
    static constexpr auto fields = std::tuple{field<"uploaded">(&R::uploaded), field<"already">(&R::already),
                                              field<"skipped_large">(&R::skipped_large),
                                              field<"failed">(&R::failed)};
};

}  // namespace tavik::json

// Compiled once, in media_pass.cpp.
TAVIK_JSON_EXTERN(tavik::commands::collab_media::SyncUpReport);
