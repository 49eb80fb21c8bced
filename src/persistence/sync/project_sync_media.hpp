#pragma once
// The media transfer pass of a synced project: brings the project folder
// and the project's collaboration media bin into agreement (uploads what is
// new here, downloads what the project names and this device lacks, large
// videos as poster and proxy), then lets what arrived into the open project.
// At most one pass runs per project; a request during a pass makes it run
// once more.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "runtime/runtime.hpp"
#include "server/collab_media.hpp"
#include "types/media.hpp"
#include "utils/uuid.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::server {
class TavikServerClient;
}
namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::project::project_sync_media {

struct LocalMedia {
    std::string content_hash;
    std::uint64_t size = 0;
    friend bool operator==(const LocalMedia&, const LocalMedia&) = default;
};

// What the device has of one file: none when it does not exist or is not a
// regular file. The hash is reused while the size and modified time stay
// as they were when it was computed in this process. Blocking.
std::expected<std::optional<LocalMedia>, std::error_code> local_media(const std::filesystem::path& path);
// How many files local_media has hashed in this process.
std::uint64_t content_hashes_computed();

enum class Role { MediaItem, Derivative, PlainFile, Font };

struct SharedFile {
    Role role = Role::PlainFile;
    std::string key;  // the server entry's rel_path
    std::filesystem::path path;
    std::string name;
    std::optional<types::MediaItem> item;  // media items only
};

struct MediaStep {
    enum class Kind { UpToDate, Upload, Download, Nothing, Failed };
    Kind kind = Kind::Nothing;
    std::string download_url;
    std::optional<std::string> content_hash;
    std::uint64_t size = 0;
    std::filesystem::path destination;
    std::string message;  // Failed
};

MediaStep plan_media_step(const std::string& key, const std::vector<server::collab_media::MediaEntry>& entries,
                          const std::optional<LocalMedia>& local, const std::filesystem::path& root);

// Sends the file under its key and binds it into the project's bin.
runtime::Task<std::expected<void, std::string>> upload(const server::TavikServerClient& client,
                                                       std::string project_id, SharedFile file,
                                                       std::optional<LocalMedia> local);

// Lets a download's progress through at most once per 250 ms.
class ProgressGate {
public:
    using Clock = std::chrono::steady_clock;
    explicit ProgressGate(std::function<Clock::time_point()> now = [] { return Clock::now(); });
    // True when 250 ms passed since the gate was made or last let through.
    bool let_through();

private:
    std::function<Clock::time_point()> now_;
    Clock::time_point last_;
};

struct DownloadedMedia {
    std::string planned_path;
    std::filesystem::path destination;
    utils::Uuid media_id;
};

struct PassReport {
    std::vector<DownloadedMedia> downloaded_media;
    std::vector<std::string> received_files;
    std::optional<std::string> last_failure;
    std::uint32_t uploaded = 0;
    std::uint32_t untransferred = 0;  // items that moved nothing: up to date, or stale
    std::uint32_t stale = 0;          // of those, uploads that went stale: another pass is due
    std::uint32_t failed = 0;
    bool derivatives_arrived = false;
    bool fonts_arrived = false;
};

// The files the project's Canvas documents point at (CanvasWorkspace, then
// Canvas; each document's keys sorted), only keys `is_downloadable_key` allows;
// empty when the catalogue cannot be opened. Blocking.
std::vector<std::string> studio_keys(platform::AppHandle* app, const std::filesystem::path& root,
                                     const utils::Uuid& project_id);

// Starts a pass for the window's project unless one runs (then that one
// runs once more, on the newest window that asked). Never waits.
void spawn_media_transfer(platform::AppHandle* app, std::shared_ptr<state::ProjectSession> window,
                          const utils::Uuid& project_id);
// True until the project's pass, reruns included, has sent its last status:
// once false, nothing of it touches the app handle any more.
bool pass_in_flight(const utils::Uuid& project_id);
// How many passes (of any project) have ended in this process.
std::uint64_t passes_ended();

// One pass; the report of what moved (none when it ended early).
runtime::Task<std::optional<PassReport>> transfer_once(platform::AppHandle* app,
                                                       std::shared_ptr<state::ProjectSession> window,
                                                       utils::Uuid project_id,
                                                       std::shared_ptr<server::TavikServerClient> client);

}  // namespace tavik::commands::project::project_sync_media
