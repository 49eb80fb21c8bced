#include "commands/describe_proxy.hpp"
#include "utils/json/value.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numeric>
#include <system_error>

#include <sys/stat.h>

#include "audio/audio_source.hpp"
#include "media/describe_content_hash.hpp"
#include "ipc/bind.hpp"
#include "mlt_engine/diagnostics.hpp"
#include "mlt_engine/diagnostics/classification.hpp"
#include "mlt_engine/source_spec.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "tavik-mlt/timeline/timeline.hpp"
#include "types/media.hpp"
#include "utils/debug_quote.hpp"
#include "utils/file_identity.hpp"
#include "utils/user_dirs.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::describe_proxy {

namespace fs = std::filesystem;
namespace tl = mlt::timeline;

namespace {

constexpr char kOperation[] = "describeProxy";

TavikError no_video(const types::MediaItem& item) {
    return TavikError::edit_rejected("media " + utils::debug_quoted(item.file_name) + " has no video stream");
}

// Halves away from zero, as the frame counts of a range are rounded.
double round_half_away(double value) { return std::round(value); }

std::uint32_t frame_count_of(double value) {
    if (!std::isfinite(value) || value < 1) return 1;
    if (value > 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(value);
}

std::uint32_t even_at_least_two(double value) {
    const double floored = std::isfinite(value) ? std::floor(value) : 2;
    auto size = static_cast<std::uint32_t>(std::clamp(floored, 2.0, 1073741824.0));
    return size - size % 2;
}

}  // namespace

std::uint8_t crf_for_quality(std::uint8_t quality) {
    const int q = std::clamp<int>(quality, 1, 100);
    return static_cast<std::uint8_t>(std::lround(51.0 * (100 - q) / 99.0));
}

Result<ProxyPlan> mlt_proxy_plan(const types::MediaItem& item, const ProxyPlanRequest& request) {
    const types::MediaInfo& info = item.media_info;
    auto source = mlt_engine::build_source_timeline_spec_at_rate(item, info.fps);
    if (!source) {
        return std::unexpected(
            TavikError(error_kind::PlaybackError{"MLT describe source plan failed: " + source.error().to_string()}));
    }
    tl::TimelineSpec spec = std::move(*source);
    if (info.width == 0 || info.height == 0) return std::unexpected(no_video(item));
    const double aspect =
        std::isfinite(info.pixel_aspect_ratio) && info.pixel_aspect_ratio > 0 ? info.pixel_aspect_ratio : 1.0;
    const double display_width = aspect * info.width;
    if (!std::isfinite(display_width) || display_width <= 0) return std::unexpected(no_video(item));
    const double height = info.height;

    const double scale = std::min(double(request.max_edge) / std::max(display_width, height), 1.0);
    const std::uint32_t out_width = even_at_least_two(display_width * scale);
    const std::uint32_t out_height = even_at_least_two(height * scale);
    const std::uint32_t divisor = std::gcd(out_width, out_height);

    std::uint32_t rate_num = 1000;
    std::uint32_t rate_den = 1;
    if (request.frame_duration_ms != 0) {
        const std::uint32_t g = std::gcd(1000u, request.frame_duration_ms);
        rate_num = 1000 / g;
        rate_den = request.frame_duration_ms / g;
    }
    const double frame_seconds = request.frame_duration_ms / 1000.0;
    std::uint32_t start_frame = 0;
    std::uint32_t frames = 1;
    if (frame_seconds > 0) {
        if (request.range) {
            const auto [start, end] = *request.range;
            const double first = round_half_away(start / frame_seconds);
            start_frame = std::isfinite(first) && first > 0 ? frame_count_of(first) : 0;
            frames = frame_count_of(round_half_away((end - start) / frame_seconds));
        } else {
            frames = frame_count_of(std::ceil(info.duration / frame_seconds));
        }
    }

    spec.profile.width = out_width;
    spec.profile.height = out_height;
    spec.profile.frame_rate_num = rate_num;
    spec.profile.frame_rate_den = rate_den;
    spec.profile.sample_aspect_num = 1;
    spec.profile.sample_aspect_den = 1;
    spec.profile.display_aspect_num = out_width / divisor;
    spec.profile.display_aspect_den = out_height / divisor;
    spec.explicit_duration = frames;
    if (spec.tracks.empty() || spec.tracks.front().clips.empty()) {
        return std::unexpected(TavikError::internal("describe proxy source plan has no clip"));
    }
    tl::ClipSpec& clip = spec.tracks.front().clips.front();
    clip.source_in = start_frame;
    clip.duration = frames;

    tl::ExportOptions options;
    options.container = "mp4";
    // The original platform's hardware encoder is not here: libx264, with
    // the quality as its constant-rate factor.
    options.video_codec = "libx264";
    options.pixel_format = "yuv420p";
    options.crf = crf_for_quality(request.quality);
    options.faststart = true;
    options.timeout = std::chrono::seconds(7200);
    if (request.audio && info.has_audio) {
        options.audio_codec = "aac";
        options.audio_bitrate = "64k";
        options.audio_channels = 1;
    } else {
        options.audio_codec = std::nullopt;
    }
    return ProxyPlan{std::move(spec), std::move(options)};
}

Result<std::string> source_key(const fs::path& path) {
    auto key = utils::file_identity::file_key(path);
    if (!key) return std::unexpected(TavikError::io("stat failed: " + os_error_text(key.error().value())));
    return key->substr(0, 32);
}

std::shared_ptr<runtime::AsyncMutex> source_lock(const std::string& key) {
    static std::mutex table_lock;
    static std::map<std::string, std::shared_ptr<runtime::AsyncMutex>> table;
    const std::lock_guard guard(table_lock);
    auto& slot = table[key];
    if (!slot) slot = std::make_shared<runtime::AsyncMutex>();
    return slot;
}

void prune_stale_proxies(const fs::path& folder, std::chrono::seconds max_age) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    const auto now = std::chrono::system_clock::now();
    for (const auto& entry : it) {
        struct stat facts {};
        if (::lstat(entry.path().c_str(), &facts) != 0) continue;
        const auto modified = std::chrono::system_clock::time_point(
            std::chrono::seconds(facts.st_mtim.tv_sec) + std::chrono::nanoseconds(facts.st_mtim.tv_nsec));
        if (modified > now) continue;
        if (std::chrono::duration_cast<std::chrono::seconds>(now - modified) > max_age) {
            std::error_code ignored;
            fs::remove(entry.path(), ignored);
        }
    }
}

Result<fs::path> proxy_dir() {
    auto failed = [](const TavikError& error) {
        const auto* io = error.as<error_kind::Io>();
        return TavikError::io("create describe proxy dir failed: " + (io != nullptr ? io->text : error.to_string()));
    };
    auto cache = utils::cache_dir();
    if (!cache) return std::unexpected(failed(cache.error()));
    auto dir = utils::ensure_private_dir(*cache / "describe_proxy");
    if (!dir) return std::unexpected(failed(dir.error()));
    return *dir;
}

namespace {

// Compiles and exports on the calling (blocking) thread inside the window's
// diagnostics.
std::expected<void, mlt::MltError> render_plan(const mlt::MltRuntime& runtime,
                                               const mlt_engine::MltDiagnostics& diagnostics, const ProxyPlan& plan,
                                               const fs::path& output) {
    const mlt_engine::MltActiveSession active = diagnostics.begin_active_session(mlt_engine::MltSessionKind::Proxy);
    mlt_engine::MltOperationObservation observation =
        diagnostics.begin_operation(mlt_engine::MltSessionKind::Proxy, kOperation, false);
    std::expected<void, mlt::MltError> result;
    auto compiled = tl::CompiledTimeline::compile(runtime, plan.spec);
    if (!compiled) {
        result = std::unexpected(std::move(compiled.error()));
    } else {
        result = compiled->export_to(output, plan.options);
    }
    mlt_engine::diagnostics::classification::finish_mlt_observation(observation, result);
    return result;
}

}  // namespace

runtime::Task<Result<DescribeUploadInputs>> extract_describe_proxy(std::shared_ptr<state::ProjectSession> session,
                                                                   std::shared_ptr<mlt::MltRuntime> runtime,
                                                                   std::string file_path) {
    const fs::path source(file_path);
    struct stat facts {};
    if (::stat(source.c_str(), &facts) != 0) co_return std::unexpected(TavikError::io("file not found: " + file_path));
    auto hash = describe_content_hash::content_hash(source);
    if (!hash) co_return std::unexpected(std::move(hash.error()));
    auto key = source_key(source);
    if (!key) co_return std::unexpected(std::move(key.error()));
    auto folder = proxy_dir();
    if (!folder) co_return std::unexpected(std::move(folder.error()));
    prune_stale_proxies(*folder);
    const fs::path proxy = *folder / (*key + ".mp4");
    DescribeUploadInputs answer{utils::lossy_utf8(proxy.native()), std::move(*hash)};

    const auto mutex = source_lock(*key);
    runtime::AsyncMutex::Guard held = co_await mutex->lock();
    if (::stat(proxy.c_str(), &facts) == 0) co_return answer;

    state::app::AppState& state = session->state();
    auto item = co_await audio_source::resolve_project_media(state, file_path);
    if (!item) co_return std::unexpected(std::move(item.error()));
    auto plan = mlt_proxy_plan(*item, kDescribeRequest);
    if (!plan) co_return std::unexpected(std::move(plan.error()));

    constexpr audio_source::AnalysisCaller kRenderSlot{kOperation, std::chrono::seconds(30),
                                                       "timed out waiting for an MLT describe render slot",
                                                       "MLT describe render limiter is closed"};
    auto permit = co_await audio_source::take_analysis_permit(state.render.render_slots, kRenderSlot);
    if (!permit) co_return std::unexpected(std::move(permit.error()));

    // Rendered under a name of its own and renamed when whole: a render cut
    // short (a crash, a killed process) never leaves a file at the proxy's
    // name that a later call would hand out as finished.
    const fs::path partial = *folder / (*key + ".partial.mp4");
    auto diagnostics = state.session.mlt_diagnostics;
    auto work = [runtime, diagnostics, plan = std::move(*plan), partial] {
        return render_plan(*runtime, *diagnostics, plan, partial);
    };
    auto joined = co_await audio_source::join_blocking(std::move(work));
    permit->release();
    std::error_code ignored;
    if (!joined) {
        fs::remove(partial, ignored);
        co_return std::unexpected(TavikError::internal("MLT describe proxy worker failed: " + joined.error()));
    }
    if (!*joined) {
        fs::remove(partial, ignored);
        co_return std::unexpected(
            TavikError(error_kind::PlaybackError{"MLT describe proxy failed: " + joined->error().message()}));
    }
    std::error_code renamed;
    fs::rename(partial, proxy, renamed);
    if (renamed) {
        fs::remove(partial, ignored);
        co_return std::unexpected(TavikError::from_io(renamed, "MLT describe proxy failed: " + renamed.message()));
    }
    co_return answer;
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "extract_describe_proxy", &extract_describe_proxy,
                             ipc::arg::session("state"), ipc::arg::state<mlt::MltRuntime>("mltRuntime"),
                             ipc::arg::json<std::string>("filePath"));
}

}  // namespace tavik::commands::describe_proxy

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::describe_proxy::DescribeUploadInputs);
