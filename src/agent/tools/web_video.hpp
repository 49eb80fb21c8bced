#pragma once
// Web video links for import_media: one page address becomes one MP4 in the
// open project's folder. The outside downloader (yt-dlp) is fetched once
// into the app data folder, pinned by version, size and SHA-256, and run as
// a child that saves the best picture stream and the best sound stream as
// separate files; the render engine then joins them into one H.264 + AAC
// MP4 with its index at the front.
//
//   auto got = co_await download_link(app, state, "https://…/watch?v=…", settings);

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/tools/executor_media_bin.hpp"
#include "agent/tools/web_request.hpp"
#include "runtime/runtime.hpp"
#include "tavik-mlt/timeline/export/options.hpp"
#include "tavik-mlt/timeline/types.hpp"
#include "types/media.hpp"
#include "utils/child_process.hpp"

namespace tavik::platform {
class AppHandle;
}
namespace tavik::state::app {
class AppState;
}

namespace tavik::commands::agent_tools::link_video {

// The downloader's body may be no larger than this, whatever its pin says.
inline constexpr std::uint64_t kMaxDownloaderBytes = 67'108'864;
// Longer videos and live streams are refused by the downloader's filter.
inline constexpr int kMaxVideoSeconds = 1200;
inline constexpr int kDownloadMinutes = 15;
inline constexpr std::string_view kMetadataPrefix = "tavik-link-metadata:";
inline constexpr const char* kJoinLabel = "linkVideoJoin";

// Where the downloader comes from and how a download runs. The pin (version,
// asset, size, digest) and the release host are settings: a build that
// ships the downloader fills in the reviewed release's size and digest.
// Without both, nothing is fetched and every link fails with the checksum
// message, so no unreviewed program is ever made executable.
struct LinkVideoSettings {
    std::string version = "2026.08.19";
    // The Linux build of the release; the macOS one cannot run here.
    std::string asset = "yt-dlp_linux";
    std::uint64_t size = 0;
    std::string sha256;  // 64 hexadecimal digits
    // Scheme and host of the release storage; the path is the project's
    // /yt-dlp/yt-dlp/releases/download/{version}/{asset}.
    std::string host = "https://github.com";
    // The app data folder; none: utils::data_dir().
    std::optional<std::filesystem::path> app_data;
    // Where working folders are made; none: <utils::cache_dir()>/link-video.
    std::optional<std::filesystem::path> work_root;
    // How the link's host is resolved and which addresses it may lead to.
    web::RequestOptions request;
    std::chrono::milliseconds download_limit{std::chrono::minutes(kDownloadMinutes)};
    std::chrono::milliseconds fetch_limit{std::chrono::minutes(10)};
    std::chrono::milliseconds render_slot_wait{std::chrono::seconds(60)};
};

// The line the downloader prints before it downloads.
struct LinkMetadata {
    std::optional<double> duration;
    std::optional<bool> is_live;
};

// What one downloader run saved.
struct Streams {
    std::string title;
    std::string picture;
    std::optional<std::string> sound;

    bool operator==(const Streams&) const = default;
};

// The downloader's arguments for one link, `work` being the run's working
// folder.
std::vector<std::string> downloader_arguments(const std::filesystem::path& work, const std::string& link);

// The streams a finished run printed, or the message for the model: "the
// video could not be downloaded: {}" (last non-blank line of standard
// error), "the video could not be downloaded", "live videos cannot be
// downloaded", "the video is longer than 20 minutes", "the downloader
// returned no video file". A stream line counts only when its path names a
// file directly inside `work`: the title is the page's own text and may hold
// tabs and line breaks, so a line (or a path) it makes up is never taken.
std::expected<Streams, std::string> streams_from_output(const utils::ChildOutput& output,
                                                        const std::filesystem::path& work);

// A file name stem from a video title: control characters and / \ : * ? " <
// > | become spaces, white-space runs one space, full stops trimmed from
// both ends, at most 80 characters; "Web video" when nothing is left.
std::string file_stem(std::string_view title);

// The picture file's own contract at its frame rate with the sound file's
// tracks after it, cut to the picture's length: "source media {} is
// offline" or "source media {} has invalid metadata: {}".
std::expected<mlt::timeline::TimelineSpec, std::string> joined_spec(const types::MediaItem& picture,
                                                                    const std::optional<types::MediaItem>& sound);

// MP4, yuv420p, H.264 at 12000k held constant, index at the front, 1800 s
// render limit; AAC at 192k with sound, no audio stream without.
mlt::timeline::ExportOptions join_options(bool sound);

// The installed downloader, fetching and checking it on first use: "no app
// data folder: {}", "the video downloader could not be fetched: {}", "the
// video downloader did not match its pinned checksum", or the system's
// error text.
runtime::Task<std::expected<std::filesystem::path, std::string>> install_downloader(LinkVideoSettings settings);

// One downloader run in `work` within `limit`: "the video downloader did not
// start: {}", "the download did not finish within 15 minutes", or
// streams_from_output's answer.
runtime::Task<std::expected<Streams, std::string>> fetch_streams(std::filesystem::path executable,
                                                                 std::filesystem::path work, std::string link,
                                                                 std::chrono::milliseconds limit);

// One link (already trimmed) to one MP4 in the open project's folder: its
// path, or a plain message for the model. The working folder is removed
// however the download ends; a failed join leaves no output file.
runtime::Task<std::expected<std::string, std::string>> download_link(platform::AppHandle& app,
                                                                     std::shared_ptr<state::app::AppState> state,
                                                                     std::string link, LinkVideoSettings settings);

// import_media's link downloader for this window, with the application's
// settings.
executor_media::LinkDownloader link_downloader(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state);

namespace testing {
// While it lives, import_media's links are downloaded with the settings as
// `adjust` leaves them (a stand-in release host, a stand-in's name mapped to
// its loopback address, private folders). The adjustment before it comes
// back when it ends.
class ScopedLinkVideoSettings {
public:
    explicit ScopedLinkVideoSettings(std::function<void(LinkVideoSettings&)> adjust);
    ~ScopedLinkVideoSettings();
    ScopedLinkVideoSettings(const ScopedLinkVideoSettings&) = delete;
    ScopedLinkVideoSettings& operator=(const ScopedLinkVideoSettings&) = delete;

private:
    std::function<void(LinkVideoSettings&)> previous_;
};
}  // namespace testing

}  // namespace tavik::commands::agent_tools::link_video
