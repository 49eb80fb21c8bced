#include "commands/media/image_sequence.hpp"
#include "utils/json/value.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "media/probe.hpp"
#include "ipc/bind.hpp"
#include "mlt_engine/source_spec.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "utils/frame_rate.hpp"
#include "utils/log.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::media::image_sequence {

namespace fs = std::filesystem;
namespace tl = mlt::timeline;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::media::image_sequence";
constexpr std::array<std::string_view, 10> kFrameExtensions = {"png", "jpg",  "jpeg", "tif", "tiff",
                                                               "exr", "dpx",  "tga",  "bmp", "webp"};
constexpr double kFallbackFps = 29.97;
constexpr auto kRenderTimeLimit = std::chrono::seconds(7200);

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_utf8(std::string_view text) { return utils::lossy_utf8(text) == text; }

std::string padded(std::uint64_t number, std::size_t width) { return fmt::format("{:0{}}", number, width); }

// first + count − 1, a count of 0 counting as 1; saturates instead of
// wrapping, so a run past the range names a frame that does not exist.
std::uint64_t last_number(std::uint64_t first, std::uint32_t frame_count) {
    const std::uint64_t span = std::max<std::uint32_t>(frame_count, 1) - 1;
    return first > std::numeric_limits<std::uint64_t>::max() - span ? std::numeric_limits<std::uint64_t>::max()
                                                                    : first + span;
}

bool frame_exists(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

TavikError system_error(const std::error_code& error) {
    return TavikError::from_io(error, os_error_text(error.value()));
}

// A run as handed to MLT. A folder made only for one render (the links of
// a run whose path holds a colon) goes with it.
struct ColonFreeRun {
    fs::path folder;
    NumberedFrame frame;
    bool temporary = false;

    ColonFreeRun() = default;
    ColonFreeRun(fs::path f, NumberedFrame n, bool t) : folder(std::move(f)), frame(std::move(n)), temporary(t) {}
    ColonFreeRun(ColonFreeRun&& other) noexcept
        : folder(std::move(other.folder)), frame(std::move(other.frame)), temporary(std::exchange(other.temporary, false)) {}
    ColonFreeRun(const ColonFreeRun&) = delete;
    ColonFreeRun& operator=(const ColonFreeRun&) = delete;
    ColonFreeRun& operator=(ColonFreeRun&&) = delete;
    ~ColonFreeRun() {
        if (!temporary) return;
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

// MLT's file producer reads a colon in its address as the end of a service
// name, so a run below such a folder is read through links in a folder of
// our own.
Result<ColonFreeRun> colon_free_run(const fs::path& folder, const NumberedFrame& frame, std::uint32_t frame_count) {
    const fs::path pattern = folder / frame_pattern(frame);
    if (pattern.native().find(':') == std::string::npos) return ColonFreeRun{folder, frame, false};
    auto base = utils::runtime_dir();
    if (!base) return std::unexpected(std::move(base.error()));
    const fs::path links = *base / ("tavik-frames-" + utils::Uuid::v4().to_string());
    std::error_code error;
    fs::create_directories(links, error);
    if (error) return std::unexpected(system_error(error));
    NumberedFrame linked = frame;
    linked.prefix = "frame_";
    ColonFreeRun run{links, linked, true};
    const std::uint64_t last = last_number(frame.number, frame_count);
    for (std::uint64_t n = frame.number;; ++n) {
        fs::create_symlink(folder / frame_name(frame, n), links / frame_name(linked, n), error);
        if (error) return std::unexpected(system_error(error));
        if (n == last) break;
    }
    return run;
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

}  // namespace

bool is_frame_extension(std::string_view extension) {
    const std::string lower = ascii_lower(extension);
    return std::find(kFrameExtensions.begin(), kFrameExtensions.end(), lower) != kFrameExtensions.end();
}

std::optional<NumberedFrame> split_numbered(const fs::path& path) {
    const std::string extension_with_dot = path.extension().native();
    if (extension_with_dot.size() < 2) return std::nullopt;
    const std::string extension = extension_with_dot.substr(1);
    if (!is_utf8(extension) || !is_frame_extension(extension)) return std::nullopt;
    const std::string stem = path.stem().native();
    if (stem.empty() || !is_utf8(stem)) return std::nullopt;
    std::size_t start = stem.size();
    while (start > 0 && stem[start - 1] >= '0' && stem[start - 1] <= '9') --start;
    if (start == stem.size()) return std::nullopt;
    std::uint64_t number = 0;
    for (std::size_t i = start; i < stem.size(); ++i) {
        const auto digit = static_cast<std::uint64_t>(stem[i] - '0');
        if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
        number = number * 10 + digit;
    }
    return NumberedFrame{stem.substr(0, start), ascii_lower(extension), extension, number, stem.size() - start};
}

std::string frame_name(const NumberedFrame& frame, std::uint64_t number) {
    return frame.prefix + padded(number, frame.width) + "." + frame.disk_extension;
}

std::string frame_pattern(const NumberedFrame& frame) {
    return fmt::format("{}%0{}d.{}", frame.prefix, frame.width, frame.disk_extension);
}

std::vector<ImageSequenceCandidate> detect_sequences(const std::vector<std::string>& paths) {
    struct DetectedRun {
        fs::path pattern;
        std::uint64_t first = 0;
        std::uint64_t last = 0;
        std::size_t candidate = 0;
    };
    std::vector<DetectedRun> runs;
    std::vector<ImageSequenceCandidate> candidates;
    for (const std::string& text : paths) {
        const fs::path path(text);
        const fs::path folder = path.parent_path();
        if (folder.empty()) continue;
        const auto frame = split_numbered(path);
        if (!frame) continue;
        const fs::path pattern = folder / frame_pattern(*frame);
        const auto known = std::find_if(runs.begin(), runs.end(), [&](const DetectedRun& run) {
            return run.pattern == pattern && run.first <= frame->number && frame->number <= run.last;
        });
        if (known != runs.end()) {
            candidates[known->candidate].member_paths.push_back(text);
            continue;
        }
        std::uint64_t first = frame->number;
        while (first > 0 && frame_exists(folder / frame_name(*frame, first - 1))) --first;
        std::uint64_t last = first;
        while (last < std::numeric_limits<std::uint64_t>::max() &&
               frame_exists(folder / frame_name(*frame, last + 1))) {
            ++last;
        }
        // The given frame itself need not exist; a run is two frames or more.
        if (first == last) continue;
        const std::uint64_t count = last - first + 1;
        ImageSequenceCandidate candidate;
        candidate.first_path = utils::lossy_utf8((folder / frame_name(*frame, first)).native());
        candidate.frame_count = count == 0 || count > std::numeric_limits<std::uint32_t>::max()
                                    ? std::numeric_limits<std::uint32_t>::max()
                                    : static_cast<std::uint32_t>(count);
        candidate.display_name = frame->prefix + "[" + padded(first, frame->width) + "-" +
                                 padded(last, frame->width) + "]." + frame->extension;
        candidate.member_paths.push_back(text);
        runs.push_back({pattern, first, last, candidates.size()});
        candidates.push_back(std::move(candidate));
    }
    return candidates;
}

fs::path sequence_movie_path(const fs::path& first_path, const NumberedFrame& frame, std::uint32_t frame_count) {
    std::string base = frame.prefix;
    while (!base.empty() && (base.back() == '-' || base.back() == '.' || base.back() == '_')) base.pop_back();
    if (base.empty()) base = "sequence";
    const std::uint64_t last = last_number(frame.number, frame_count);
    return first_path.parent_path() / "_sequences" /
           fmt::format("{}.{}-{}.{}.mov", base, padded(frame.number, frame.width), padded(last, frame.width),
                       frame.extension);
}

bool is_stale(const fs::path& first_frame, const fs::path& last_frame, const fs::path& movie) {
    std::error_code error;
    const auto movie_time = fs::last_write_time(movie, error);
    if (error) return true;
    const auto last_time = fs::last_write_time(last_frame, error);
    if (error) return true;
    const auto first_time = fs::last_write_time(first_frame, error);
    if (error || movie_time < first_time) return true;
    return movie_time < last_time;
}

void fit_frame_size_to_encoder(tl::TimelineSpec& spec) {
    auto& profile = spec.profile;
    const auto fit = [](std::uint32_t side) -> std::uint32_t { return side < 4 ? 2 : side & ~std::uint32_t{1}; };
    const std::uint32_t width = fit(profile.width);
    const std::uint32_t height = fit(profile.height);
    if (width == profile.width && height == profile.height) return;
    profile.width = width;
    profile.height = height;
    std::uint64_t num = std::uint64_t{profile.sample_aspect_num} * width;
    std::uint64_t den = std::uint64_t{profile.sample_aspect_den} * height;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
    if (num > kMax || den > kMax || num == 0 || den == 0) {
        num = width;
        den = height;
    }
    const std::uint64_t divisor = std::gcd(num, den);
    profile.display_aspect_num = static_cast<std::uint32_t>(num / divisor);
    profile.display_aspect_den = static_cast<std::uint32_t>(den / divisor);
}

Result<void> render_sequence_movie(const mlt::MltRuntime& runtime, const fs::path& folder, const NumberedFrame& frame,
                                   std::uint32_t frame_count, const fs::path& movie, double fps) {
    auto probed = probe_media_with_metadata_at(runtime, folder / frame_name(frame, frame.number), mlt::RenderPriority::Foreground);
    if (!probed) return std::unexpected(std::move(probed.error()));
    const auto rate = utils::frame_rate::approximate_fps_to_rational(fps);

    auto run = colon_free_run(folder, frame, frame_count);
    if (!run) return std::unexpected(std::move(run.error()));

    types::MediaItem source;
    source.id = utils::Uuid::v4();
    source.file_path = (run->folder / frame_pattern(run->frame)).native() +
                       fmt::format("\\?framerate={}/{}&start_number={}", rate.numerator, rate.denominator,
                                   run->frame.number);
    source.file_name = frame_pattern(frame);
    source.media_info = probed->media_info;
    source.media_info.fps = fps;
    source.media_info.duration = static_cast<double>(std::max<std::uint32_t>(frame_count, 1)) / fps;
    source.display_rotation_degrees = probed->display_rotation_degrees;
    source.display_flip_horizontal = probed->display_flip_horizontal;
    source.color = probed->color;
    // A run this short would pass for one still picture and be shown as
    // such; without a picture codec it is read as the moving source it is.
    if (source.media_info.duration <= 0.1) source.media_info.codec_video.clear();

    auto spec = mlt_engine::build_source_timeline_spec_at_rate(source, fps);
    if (!spec) return std::unexpected(TavikError::internal("MLT image sequence plan failed: " + spec.error().to_string()));
    fit_frame_size_to_encoder(*spec);

    tl::ExportOptions options;
    options.container = "mov";
    options.video_codec = "prores_ks";
    options.pixel_format = "yuv422p10le";
    options.video_profile = "hq";
    options.timeout = kRenderTimeLimit;

    // Rendered under a name of its own and put in place only when complete,
    // so a render that stops part-way never leaves a movie that passes for
    // a fresh one.
    const fs::path partial =
        movie.parent_path() / ("." + movie.filename().native() + ".partial-" + utils::Uuid::v4().to_string());
    const auto exported = [&]() -> std::expected<void, mlt::MltError> {
        auto compiled = tl::CompiledTimeline::compile(runtime, *spec);
        if (!compiled) return std::unexpected(std::move(compiled.error()));
        tl::CompiledTimeline graph = std::move(*compiled);
        return graph.export_to(partial, options);
    }();
    if (!exported) {
        remove_quietly(partial);
        return std::unexpected(
            TavikError(error_kind::PlaybackError{"MLT image sequence export failed: " + exported.error().message()}));
    }
    std::error_code error;
    fs::rename(partial, movie, error);
    if (error) {
        remove_quietly(partial);
        return std::unexpected(system_error(error));
    }
    return {};
}

runtime::Task<std::vector<ImageSequenceCandidate>> detect_image_sequences(std::vector<std::string> paths) {
    co_return detect_sequences(paths);
}

runtime::Task<Result<std::string>> materialize_image_sequence(std::shared_ptr<state::ProjectSession> session,
                                                              std::shared_ptr<mlt::MltRuntime> mlt_runtime,
                                                              std::string first_path, std::uint32_t frame_count) {
    const fs::path first(first_path);
    const auto frame = split_numbered(first);
    if (!frame) co_return std::unexpected(TavikError::edit_rejected("not a numbered image frame: " + first_path));
    const fs::path folder = first.parent_path();
    if (folder.empty()) co_return std::unexpected(TavikError::edit_rejected("frame has no directory: " + first_path));

    const fs::path movie = sequence_movie_path(first, *frame, frame_count);
    std::error_code error;
    fs::create_directories(movie.parent_path(), error);
    if (error) co_return std::unexpected(system_error(error));
    const std::string answer = utils::lossy_utf8(movie.native());

    const fs::path last = folder / frame_name(*frame, last_number(frame->number, frame_count));
    std::error_code unreadable;
    const bool made = fs::exists(fs::status(movie, unreadable));
    if (!unreadable && made && !is_stale(first, last, movie)) co_return answer;

    double fps = kFallbackFps;
    {
        auto project = co_await session->state().project.project.read();
        const double wanted = project->project_settings.default_fps;
        if (std::isfinite(wanted) && wanted > 0) fps = wanted;
    }

    // One of the window's render slots, for as long as the render runs.
    auto slots = session->state().render.render_slots;
    auto acquiring = slots->acquire();
    auto permit = co_await std::move(acquiring);
    auto work = [mlt_runtime, folder, frame = *frame, frame_count, movie, fps]() -> Result<void> {
        try {
            return render_sequence_movie(*mlt_runtime, folder, frame, frame_count, movie, fps);
        } catch (const std::exception& e) {
            return std::unexpected(TavikError::internal(std::string("MLT image sequence worker failed: ") + e.what()));
        }
    };
    Result<void> rendered = co_await runtime::spawn_blocking(std::move(work));
    (void)permit;
    if (!rendered) {
        log::warn(kLogTarget, "image sequence movie render failed",
                  {{"movie", answer}, {"error", rendered.error().to_string()}});
        co_return std::unexpected(std::move(rendered.error()));
    }
    co_return answer;
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto bound = ipc::bind_command(dispatcher, "detect_image_sequences", &detect_image_sequences,
                                       ipc::arg::json<std::vector<std::string>>("paths"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "materialize_image_sequence", &materialize_image_sequence,
                             ipc::arg::session("state"), ipc::arg::state<mlt::MltRuntime>("mltRuntime"),
                             ipc::arg::json<std::string>("firstPath"), ipc::arg::json<std::uint32_t>("frameCount"));
}

}  // namespace tavik::commands::media::image_sequence

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::media::image_sequence::ImageSequenceCandidate);
