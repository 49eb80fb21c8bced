#pragma once
// The collaboration media runs on demand: the upload of the files the AI
// studio graph and the storage shelf point at, the download of what the
// project's server bin holds, and the media bin's intake of arrived files.
// One upload run and one download run at a time in the process.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "runtime/runtime.hpp"
#include "utils/json/json.hpp"

namespace tavik::state {
class ProjectSession;
}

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

struct SyncDownReport {
    std::uint64_t downloaded = 0;
    std::uint64_t already = 0;
    std::uint64_t failed = 0;
    friend bool operator==(const SyncDownReport&, const SyncDownReport&) = default;
};

// The upload run for the project `project_id` in `project_folder` (a
// target already resolved): checks under the lifecycle lock of `window` (none:
// the foreground window)
// lock that the target is still open there, gathers the keys, then lists,
// hashes and uploads without the lock. A run that finds another one going
// answers all zeros at once; a listing answered 404 answers all zeros.
runtime::Task<std::expected<SyncUpReport, std::string>> sync_up(platform::AppHandle* app,
                                                                const server::TavikServerClient& client,
                                                                std::string project_id,
                                                                std::filesystem::path project_folder,
                                                                std::shared_ptr<state::ProjectSession> window = nullptr);

// The download run: every safe listing entry the folder lacks (or holds
// with another size or hash) through download_into_project; arrived files
// enter the media bin and "collab://media-synced" names them.
runtime::Task<std::expected<SyncDownReport, std::string>> sync_down(platform::AppHandle* app,
                                                                    const server::TavikServerClient& client,
                                                                    std::string project_id,
                                                                    std::filesystem::path project_folder,
                                                                    std::shared_ptr<state::ProjectSession> window = nullptr);

// Lets the listed project-relative files that may enter a media bin (no
// ".tavik" segment) enter `window`'s media bin (none: the foreground one's); failures are
// logged, never answered.
runtime::Task<void> register_in_media_bin(platform::AppHandle* app, std::filesystem::path project_folder,
                                          std::vector<std::string> rel_paths,
                                          std::shared_ptr<state::ProjectSession> window = nullptr);

}  // namespace tavik::commands::collab_media

namespace tavik::json {

template <>
struct Codec<commands::collab_media::SyncUpReport> : Record<commands::collab_media::SyncUpReport, "SyncUpReport"> {
    using R = commands::collab_media::SyncUpReport;
    static constexpr auto fields = std::tuple{field<"uploaded">(&R::uploaded), field<"already">(&R::already),
                                              field<"skipped_large">(&R::skipped_large),
                                              field<"failed">(&R::failed)};
};

template <>
struct Codec<commands::collab_media::SyncDownReport>
    : Record<commands::collab_media::SyncDownReport, "SyncDownReport"> {
    using R = commands::collab_media::SyncDownReport;
    static constexpr auto fields = std::tuple{field<"downloaded">(&R::downloaded), field<"already">(&R::already),
                                              field<"failed">(&R::failed)};
};

}  // namespace tavik::json

// Compiled once, in media_pass.cpp.
TAVIK_JSON_EXTERN(tavik::commands::collab_media::SyncUpReport);
TAVIK_JSON_EXTERN(tavik::commands::collab_media::SyncDownReport);
