#include "agent/tools/web_video.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "agent/tools/tools_graphics.hpp"
#include "agent/tools/tools_graphics_bin_copy.hpp"
#include "agent/tools/watch_tool.hpp"
#include "agent/tools/web_address.hpp"
#include "audio/audio_source.hpp"
#include "generation/v2v_mlt.hpp"
#include "mlt_engine/source_spec.hpp"
#include "mlt_engine/video_encoding.hpp"
#include "persistence/active_root.hpp"
#include "platform/app_handle.hpp"
#include "state/app/app_state.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/http_download.hpp"
#include "utils/json/value.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::agent_tools::link_video {

namespace fs = std::filesystem;
namespace tl = mlt::timeline;

namespace {

constexpr std::size_t kStemCharacters = 80;
constexpr std::string_view kStemFallback = "Web video";
constexpr std::string_view kChecksumMismatch = "the video downloader did not match its pinned checksum";
// The downloader prints a few short lines; its error text is short too. Both
// caps are far above that, so a run never stalls on a full pipe.
constexpr std::size_t kStdoutCap = 1 << 20;
constexpr std::size_t kStderrCap = 1 << 20;

std::string os_error(const std::error_code& ec) { return ec.message(); }

// The lines of a text, a line ending at a line feed with a carriage return
// before it dropped.
std::vector<std::string_view> text_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

std::optional<LinkMetadata> read_metadata(std::string_view text) {
    auto parsed = json::parse_value(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    LinkMetadata metadata;
    if (auto at = parsed->find("duration"); at != parsed->end() && !at->is_null()) {
        if (!at->is_number()) return std::nullopt;
        metadata.duration = at->get<double>();
    }
    if (auto at = parsed->find("is_live"); at != parsed->end() && !at->is_null()) {
        if (!at->is_boolean()) return std::nullopt;
        metadata.is_live = at->get<bool>();
    }
    return metadata;
}

bool exited_with_success(int wait_status) { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0; }

// The length in bytes of the UTF-8 character at `at` (1 for a stray byte;
// the text is valid after lossy_utf8).
std::size_t character_length(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (lead >= 0xF0) {
        length = 4;
    } else if (lead >= 0xE0) {
        length = 3;
    } else if (lead >= 0xC0) {
        length = 2;
    }
    return std::min(length, text.size() - at);
}

// Code points 0 to 31 and 127 to 159, and the characters no file name on
// the platforms the project folder may travel to can hold.
bool stem_replaced(std::string_view character) {
    if (character.size() == 1) {
        const auto c = static_cast<unsigned char>(character[0]);
        if (c < 32 || c == 127) return true;
        return std::string_view("/\\:*?\"<>|").find(character[0]) != std::string_view::npos;
    }
    return character.size() == 2 && static_cast<unsigned char>(character[0]) == 0xC2 &&
           static_cast<unsigned char>(character[1]) < 0xA0;
}

// Removes `folder` with everything in it; a failure is only logged.
void remove_folder(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    if (ec) {
        log::warn("link_video", "cannot remove working folder", {{"path", folder.string()}, {"error", ec.message()}});
    }
}

// The fetch's failure as the model is told it: a body of the wrong size or
// digest, or one past its bound, is a checksum mismatch; anything else did
// not arrive.
std::string fetch_failure(const std::string& message) {
    for (std::string_view mismatch : {"download does not match its pin", "download too large", "invalid pinned SHA-256"}) {
        if (message.starts_with(mismatch)) return std::string(kChecksumMismatch);
    }
    return "the video downloader could not be fetched: " + message;
}

std::string release_url(const LinkVideoSettings& settings) {
    std::string host = settings.host;
    while (!host.empty() && host.back() == '/') host.pop_back();
    return fmt::format("{}/yt-dlp/yt-dlp/releases/download/{}/{}", host, settings.version, settings.asset);
}

// A file name that is one plain component: no separator, not . or ..
bool plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

Result<fs::path> work_root(const LinkVideoSettings& settings) {
    if (settings.work_root) return utils::ensure_private_dir(*settings.work_root);
    auto cache = utils::cache_dir();
    if (!cache) return std::unexpected(std::move(cache.error()));
    return utils::ensure_private_dir(*cache / "link-video");
}

// The settings of the application, as a test's adjustment leaves them.
struct SettingsAdjustment {
    std::mutex lock;
    std::function<void(LinkVideoSettings&)> adjust;  // guarded by lock
};

SettingsAdjustment& settings_adjustment() {
    static SettingsAdjustment adjustment;
    return adjustment;
}

LinkVideoSettings app_settings() {
    LinkVideoSettings settings;
    std::function<void(LinkVideoSettings&)> adjust;
    {
        std::lock_guard held(settings_adjustment().lock);
        adjust = settings_adjustment().adjust;
    }
    if (adjust) adjust(settings);
    return settings;
}

// Steps 2 to 12 of one link once its working folder exists.
runtime::Task<std::expected<std::string, std::string>> download_into(platform::AppHandle& app,
                                                                     std::shared_ptr<state::app::AppState> state,
                                                                     fs::path executable, fs::path work,
                                                                     std::string link, fs::path project_root,
                                                                     LinkVideoSettings settings) {
    auto fetching = fetch_streams(std::move(executable), work, std::move(link), settings.download_limit);
    std::expected<Streams, std::string> streams = co_await std::move(fetching);
    if (!streams) co_return std::unexpected(std::move(streams.error()));

    std::shared_ptr<const mlt::MltRuntime> engine = app.managed().get<mlt::MltRuntime>();
    if (!engine) co_return std::unexpected(std::string("the downloaded picture is unreadable: the render engine is not available"));
    auto probing = v2v_mlt::load_v2v_source(engine, streams->picture);
    Result<types::MediaItem> picture = co_await std::move(probing);
    if (!picture) co_return std::unexpected("the downloaded picture is unreadable: " + picture.error().to_string());
    std::optional<types::MediaItem> sound;
    if (streams->sound) {
        auto probing_sound = v2v_mlt::load_v2v_source(engine, *streams->sound);
        Result<types::MediaItem> probed = co_await std::move(probing_sound);
        if (!probed) co_return std::unexpected("the downloaded sound is unreadable: " + probed.error().to_string());
        sound = std::move(*probed);
    }
    auto spec = joined_spec(*picture, sound);
    if (!spec) co_return std::unexpected("the download could not be joined: " + spec.error());
    const tl::ExportOptions options = join_options(sound.has_value() || picture->media_info.has_audio);

    auto permitting = watch_tool::render_permit(state->render.render_slots, settings.render_slot_wait, watch_tool::watch_clock());
    auto permit = co_await std::move(permitting);
    if (!permit) co_return std::unexpected(std::move(permit.error()));

    // Named only now, after everything that can fail without writing it.
    // Taken at once: another link of the same title joining meanwhile gets
    // the next name instead of this file.
    const auto reserved = tools_graphics::reserve_unused_path(project_root, file_stem(streams->title), "mp4");
    if (!reserved) {
        permit->release();
        co_return std::unexpected("the download could not be joined: " + reserved.error());
    }
    const fs::path output = *reserved;
    auto diagnostics = state->session.mlt_diagnostics;
    auto work_fn = [engine, diagnostics, spec = std::move(*spec), options, output] {
        return v2v_mlt::compile_and_export(*engine, *diagnostics, spec, options, output, kJoinLabel);
    };
    auto joining = audio_source::join_blocking(std::move(work_fn));
    auto joined = co_await std::move(joining);
    permit->release();
    if (!joined || !*joined) {
        std::error_code ignored;
        fs::remove(output, ignored);
        if (!joined) co_return std::unexpected("the join stopped: " + joined.error());
        co_return std::unexpected("the download could not be joined: " + joined->error().message());
    }
    co_return utils::lossy_utf8(output.native());
}

}  // namespace

std::vector<std::string> downloader_arguments(const fs::path& work, const std::string& link) {
    return {"--no-playlist",
            "--no-progress",
            "--no-warnings",
            "--no-mtime",
            "--no-config",
            "--match-filter",
            fmt::format("duration<={} & !is_live", kMaxVideoSeconds),
            "-f",
            "bv*[vcodec^=avc1][height<=1080]/bv*[height<=1080],ba[ext=m4a]/ba",
            "-o",
            (work / "%(format_id)s.%(ext)s").string(),
            "--print",
            fmt::format("pre_process:{}%(.{{duration,is_live}})j", kMetadataPrefix),
            "--print",
            "after_move:%(vcodec)s\t%(title)s\t%(filepath)s",
            link};
}

std::expected<Streams, std::string> streams_from_output(const utils::ChildOutput& output, const fs::path& work) {
    const std::string out = utils::lossy_utf8(output.out);
    const std::vector<std::string_view> lines = text_lines(out);
    // The path the downloader prints starts with the working folder, whose
    // name the page cannot know; the title before it may hold anything.
    const std::string path_start = "\t" + utils::lossy_utf8((work / "").native());
    std::optional<std::string> title;
    std::optional<std::string> picture;
    std::optional<std::string> sound;
    for (std::string_view line : lines) {
        const std::size_t first = line.find('\t');
        if (first == std::string_view::npos) continue;
        const std::size_t second = line.find(path_start, first);
        if (second == std::string_view::npos || second == first) continue;
        const std::string_view name = line.substr(second + path_start.size());
        if (!plain_file_name(name)) continue;
        const std::string_view codec = line.substr(0, first);
        if (!title) title = std::string(line.substr(first + 1, second - first - 1));
        std::string path(line.substr(second + 1));
        if (codec == "none") {
            sound = std::move(path);
        } else {
            picture = std::move(path);
        }
    }
    const bool success = exited_with_success(output.wait_status);
    if (title && picture && success) return Streams{std::move(*title), std::move(*picture), std::move(sound)};

    const std::string err = utils::lossy_utf8(output.err);
    const std::vector<std::string_view> err_lines = text_lines(err);
    for (auto at = err_lines.rbegin(); at != err_lines.rend(); ++at) {
        const std::string_view trimmed = utils::trim_unicode_space(*at);
        if (!trimmed.empty()) return std::unexpected(fmt::format("the video could not be downloaded: {}", trimmed));
    }
    if (!success) return std::unexpected(std::string("the video could not be downloaded"));

    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].size() < 20 || !lines[i].starts_with(kMetadataPrefix)) continue;
        const std::optional<LinkMetadata> metadata = read_metadata(lines[i].substr(kMetadataPrefix.size()));
        const bool another = std::any_of(lines.begin() + static_cast<std::ptrdiff_t>(i) + 1, lines.end(),
                                         [](std::string_view later) { return later.starts_with(kMetadataPrefix); });
        if (metadata && !another) {
            if (metadata->is_live.value_or(false)) return std::unexpected(std::string("live videos cannot be downloaded"));
            if (metadata->duration && *metadata->duration > kMaxVideoSeconds) {
                return std::unexpected(fmt::format("the video is longer than {} minutes", kMaxVideoSeconds / 60));
            }
        }
        break;
    }
    return std::unexpected(std::string("the downloader returned no video file"));
}

std::string file_stem(std::string_view title) {
    const std::string text = utils::lossy_utf8(title);
    // The characters kept, white space (and what became white space) as
    // single blanks between words.
    std::vector<std::string_view> kept;
    bool pending_space = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t space = utils::unicode_space_at(text, at);
        const std::size_t length = space > 0 ? space : character_length(text, at);
        const std::string_view character = std::string_view(text).substr(at, length);
        at += length;
        if (space > 0 || stem_replaced(character)) {
            pending_space = !kept.empty();
            continue;
        }
        if (pending_space) kept.emplace_back(" ");
        pending_space = false;
        kept.push_back(character);
    }
    // Full stops go from both ends, and with them the blanks they leave at
    // an end ("../.." keeps nothing), so that no stem hides its file or
    // names a folder.
    const auto dot_or_blank = [](std::string_view c) { return c == "." || c == " "; };
    auto first = std::find_if_not(kept.begin(), kept.end(), dot_or_blank);
    kept.erase(kept.begin(), first);
    while (!kept.empty() && dot_or_blank(kept.back())) kept.pop_back();
    if (kept.size() > kStemCharacters) kept.resize(kStemCharacters);
    while (!kept.empty() && kept.back() == " ") kept.pop_back();
    if (kept.empty()) return std::string(kStemFallback);
    std::string stem;
    for (std::string_view character : kept) stem += character;
    return stem;
}

std::expected<tl::TimelineSpec, std::string> joined_spec(const types::MediaItem& picture,
                                                         const std::optional<types::MediaItem>& sound) {
    const double rate = picture.media_info.fps;
    auto joined = mlt_engine::build_source_timeline_spec_at_rate(picture, rate);
    if (!joined) return std::unexpected(joined.error().to_string());
    if (!sound) return std::move(*joined);
    auto heard = mlt_engine::build_source_timeline_spec_at_rate(*sound, rate);
    if (!heard) return std::unexpected(heard.error().to_string());
    if (joined->explicit_duration) {
        // The picture sets the length; sound past its end would only hold
        // the last picture on screen.
        const std::uint32_t length = *joined->explicit_duration;
        for (tl::TrackSpec& track : heard->tracks) {
            std::erase_if(track.clips, [length](const tl::ClipSpec& clip) { return clip.timeline_start >= length; });
            for (tl::ClipSpec& clip : track.clips) clip.duration = std::min(clip.duration, length - clip.timeline_start);
        }
    }
    for (tl::TrackSpec& track : heard->tracks) joined->tracks.push_back(std::move(track));
    joined->audio_sample_rate = heard->audio_sample_rate;
    return std::move(*joined);
}

tl::ExportOptions join_options(bool sound) {
    tl::ExportOptions options;
    options.container = "mp4";
    options.pixel_format = "yuv420p";
    options.audio_codec = sound ? std::optional<std::string>("aac") : std::nullopt;
    options.audio_bitrate = sound ? std::optional<std::string>("192k") : std::nullopt;
    options.faststart = true;
    options.timeout = std::chrono::seconds(1800);
    // The original platform's hardware encoder is not here: libx264, held at
    // the same constant rate, takes its place.
    const mlt_engine::video_encoding::LongGopEncoder encoder(mlt_engine::video_encoding::LongGopEncoder::X264);
    encoder.apply_h264_bitrate(options, v2v_mlt::kV2vBitrate);
    return options;
}

runtime::Task<std::expected<fs::path, std::string>> install_downloader(LinkVideoSettings settings) {
    fs::path app_data;
    if (settings.app_data) {
        app_data = *settings.app_data;
    } else {
        auto found = utils::data_dir();
        if (!found) co_return std::unexpected("no app data folder: " + found.error().to_string());
        app_data = std::move(*found);
    }
    if (!plain_file_name(settings.asset) || !plain_file_name("yt-dlp-" + settings.version)) {
        co_return std::unexpected(std::string(kChecksumMismatch));
    }
    const fs::path folder = app_data / "tools" / ("yt-dlp-" + settings.version);
    const fs::path executable = folder / settings.asset;
    // Only ever put there after its checks: found, it is used as it is.
    std::error_code ec;
    if (fs::exists(fs::status(executable, ec))) co_return executable;
    // Without a pin there is nothing to check a body against: it is never
    // fetched.
    if (settings.size == 0 || settings.size > kMaxDownloaderBytes || settings.sha256.size() != 64) {
        co_return std::unexpected(std::string(kChecksumMismatch));
    }
    auto creating = runtime::spawn_blocking([folder]() -> std::expected<void, std::string> {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) return std::unexpected(os_error(error));
        return {};
    });
    std::expected<void, std::string> created = co_await std::move(creating);
    if (!created) co_return std::unexpected(std::move(created.error()));

    // A name of its own per install, so that two first uses at once never
    // write one file together; the loser's rename just replaces the same
    // checked bytes.
    const fs::path verified = folder / (settings.asset + "." + utils::Uuid::v4().to_simple_string());
    auto fetching = utils::fetch_pinned(release_url(settings), verified, settings.size, settings.sha256,
                                        settings.fetch_limit, {});
    std::expected<utils::DownloadResult, std::string> fetched = co_await std::move(fetching);
    if (!fetched) co_return std::unexpected(fetch_failure(fetched.error()));
    // The bytes matched their pin before anything made them executable.
    auto placing = runtime::spawn_blocking([verified, executable]() -> std::expected<fs::path, std::string> {
        std::error_code error;
        fs::permissions(verified, fs::perms(0755), fs::perm_options::replace, error);
        if (!error) fs::rename(verified, executable, error);
        if (error) {
            std::error_code ignored;
            fs::remove(verified, ignored);
            return std::unexpected(os_error(error));
        }
        return executable;
    });
    std::expected<fs::path, std::string> placed = co_await std::move(placing);
    co_return placed;
}

runtime::Task<std::expected<Streams, std::string>> fetch_streams(fs::path executable, fs::path work, std::string link,
                                                                 std::chrono::milliseconds limit) {
    utils::ChildCommand command{std::move(executable), downloader_arguments(work, link), {}};
    utils::ChildLimits limits{limit, kStdoutCap, kStderrCap};
    auto running = runtime::spawn_blocking([command = std::move(command), limits] { return utils::run_child(command, limits); });
    std::expected<utils::ChildOutput, utils::ChildFailure> ran = co_await std::move(running);
    if (!ran) {
        switch (ran.error().kind) {
            case utils::ChildFailure::Kind::start:
                co_return std::unexpected("the video downloader did not start: " + ran.error().detail);
            case utils::ChildFailure::Kind::timed_out:
                co_return std::unexpected(fmt::format("the download did not finish within {} minutes", kDownloadMinutes));
            default:
                co_return std::unexpected("the video could not be downloaded: " + ran.error().detail);
        }
    }
    co_return streams_from_output(*ran, work);
}

runtime::Task<std::expected<std::string, std::string>> download_link(platform::AppHandle& app,
                                                                     std::shared_ptr<state::app::AppState> state,
                                                                     std::string link, LinkVideoSettings settings) {
    auto url = web::validate_public_http_url(link);
    if (!url) co_return std::unexpected(std::move(url.error()));
    // The downloader resolves the name itself; a name that leads to this
    // machine or the local network is refused before it ever runs.
    auto host = web::normalized_host(*url);
    if (!host) co_return std::unexpected(std::move(host.error()));
    auto resolving = runtime::spawn_blocking([host = *host, request = settings.request] {
        return web::resolve_public_addresses(host, request);
    });
    std::expected<std::vector<std::string>, std::string> addresses = co_await std::move(resolving);
    if (!addresses) co_return std::unexpected(std::move(addresses.error()));

    auto rooting = commands::project::media_actions::active_project_root(*state);
    std::optional<std::string> root = co_await std::move(rooting);
    if (!root) co_return std::unexpected(std::string("no project is open"));

    auto installing = install_downloader(settings);
    std::expected<fs::path, std::string> executable = co_await std::move(installing);
    if (!executable) co_return std::unexpected(std::move(executable.error()));

    auto making = runtime::spawn_blocking([settings]() -> std::expected<fs::path, std::string> {
        auto parent = work_root(settings);
        if (!parent) return std::unexpected(parent.error().to_string());
        const fs::path work = *parent / ("tavik-link-" + utils::Uuid::v4().to_string());
        if (::mkdir(work.c_str(), 0700) != 0) return std::unexpected(os_error(std::error_code(errno, std::generic_category())));
        return work;
    });
    std::expected<fs::path, std::string> work = co_await std::move(making);
    if (!work) co_return std::unexpected(std::move(work.error()));

    // The downloader is given the address as it was checked: its own URL
    // parser reads some raw texts otherwise ("http://a.example\@10.0.0.1/"
    // names a.example here but 10.0.0.1 there), and the serialised form
    // always starts with its scheme, so it is never read as an option.
    auto downloading = download_into(app, state, std::move(*executable), *work, url->href(), fs::path(*root),
                                     std::move(settings));
    std::expected<std::string, std::string> got = co_await std::move(downloading);
    auto removing = runtime::spawn_blocking([folder = *work] { remove_folder(folder); });
    co_await std::move(removing);
    co_return got;
}

executor_media::LinkDownloader link_downloader(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state) {
    LinkVideoSettings settings = app_settings();
    return [&app, state = std::move(state), settings = std::move(settings)](
               std::string link) -> runtime::Task<std::expected<std::string, std::string>> {
        return download_link(app, state, std::move(link), settings);
    };
}

namespace testing {
ScopedLinkVideoSettings::ScopedLinkVideoSettings(std::function<void(LinkVideoSettings&)> adjust) {
    std::lock_guard held(settings_adjustment().lock);
    previous_ = std::exchange(settings_adjustment().adjust, std::move(adjust));
}
ScopedLinkVideoSettings::~ScopedLinkVideoSettings() {
    std::lock_guard held(settings_adjustment().lock);
    settings_adjustment().adjust = std::move(previous_);
}
}  // namespace testing

}  // namespace tavik::commands::agent_tools::link_video
