#include "agent/tools/video_look.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "agent/tools/look_motion.hpp"
#include "agent/tools/look_sheet.hpp"
#include "commands/v2v_frames.hpp"
#include "mlt_engine/session/thumbnail_session.hpp"
#include "platform/app_handle.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/png_decode.hpp"

namespace tavik::commands::agent_tools::video_look {

namespace {

constexpr std::uint32_t kStripTileWidth = 32;
constexpr double kStripMinTiles = 2;
constexpr double kStripMaxTiles = 64;
constexpr std::uint64_t kStripMaxPixels = std::uint64_t{64} * 32 * 4096;

constexpr double kMinGap = 0.01;
constexpr double kEndMargin = 0.1;
constexpr std::size_t kMinSpread = 8;

std::vector<double> spread(double duration) {
    const std::size_t k = spread_count(duration);
    const double last = std::max(duration - kEndMargin, 0.0);
    std::vector<double> moments;
    moments.reserve(k);
    for (std::size_t i = 0; i < k; ++i) {
        moments.push_back(last * static_cast<double>(i) / static_cast<double>(k - 1));
    }
    return moments;
}

using SessionRef = std::shared_ptr<state::ProjectSession>;
using RuntimeRef = std::shared_ptr<mlt::MltRuntime>;
using ThumbnailsRef = std::shared_ptr<mlt_engine::session::MltThumbnailSessionManager>;

struct Engine {
    SessionRef session;
    RuntimeRef runtime;
    ThumbnailsRef thumbnails;
};

// Moments placed where the strip across the video changes most; nothing
// when the strip cannot be had or measured, and the spread moments stay.
runtime::Task<std::optional<std::vector<double>>> motion_moments(const Engine& engine, std::string path,
                                                                 double duration) {
    if (!engine.session || !engine.runtime) co_return std::nullopt;
    const double wanted = std::ceil(duration * 4.0);
    const auto tiles = static_cast<std::uint32_t>(
        std::isfinite(wanted) ? std::clamp(wanted, kStripMinTiles, kStripMaxTiles) : kStripMinTiles);
    // The strip probes the video through the source loader first.
    auto rendering = v2v::thumbnail_strip(engine.session, engine.runtime, engine.thumbnails, std::move(path), tiles,
                                          kStripTileWidth);
    auto strip = co_await std::move(rendering);
    if (!strip || strip->empty()) co_return std::nullopt;
    auto decoded = utils::decode_png_rgba(*strip, kStripMaxPixels);
    if (!decoded) co_return std::nullopt;
    const look_motion::Strip picture{decoded->width, decoded->height, decoded->rgba};
    const std::vector<double> changes = look_motion::strip_changes(picture, tiles);
    if (changes.empty()) co_return std::nullopt;
    const double last = std::max(duration - kEndMargin, 0.0);
    co_return look_motion::motion_times(changes, spread_count(duration), duration, last);
}

void remove_quietly(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

}  // namespace

std::size_t spread_count(double duration) {
    const double quotient = std::round(duration / 3.0);
    if (!std::isfinite(quotient)) return kMinSpread;
    return static_cast<std::size_t>(
        std::clamp(quotient, static_cast<double>(kMinSpread), static_cast<double>(kMaxMoments)));
}

std::vector<double> look_times(double duration, std::optional<double> seconds,
                               std::optional<std::span<const double>> times) {
    const double d = std::isfinite(duration) && duration >= 0 ? duration : 0.0;
    std::vector<double> moments;
    if (times) {
        for (double t : *times) {
            if (std::isfinite(t)) moments.push_back(std::clamp(t, 0.0, d));
        }
        if (moments.size() == 1) return moments;
    }
    if (moments.empty()) {
        // A NaN `seconds` would clamp to NaN, a moment no frame has: it
        // counts as absent, like a NaN time.
        if (seconds && !std::isnan(*seconds)) return {std::clamp(*seconds, 0.0, d)};
        moments = spread(d);
    }
    std::sort(moments.begin(), moments.end());
    std::vector<double> kept;
    for (double t : moments) {
        if (kept.size() == kMaxMoments) break;
        if (!kept.empty() && t - kept.back() < kMinGap) continue;
        kept.push_back(t);
    }
    return kept;
}

std::vector<std::size_t> sheet_sizes(std::size_t count) {
    const std::size_t sheets = std::max<std::size_t>((count + kMaxTilesPerSheet - 1) / kMaxTilesPerSheet, 1);
    const std::size_t per = std::max<std::size_t>((count + sheets - 1) / sheets, 1);
    std::vector<std::size_t> sizes;
    for (std::size_t start = 0; start < count; start += per) sizes.push_back(std::min(per, count - start));
    return sizes;
}

std::string moment_label(double t, std::optional<double> fps) {
    if (!fps || !std::isfinite(*fps) || !(*fps > 0)) return fmt::format("{:.2f}s", t);
    const auto rate = static_cast<std::uint64_t>(std::max(1.0, std::round(*fps)));
    const double counted = std::floor(std::abs(t) * static_cast<double>(rate) + 0.000001);
    const auto total = std::isfinite(counted) && counted < 1.8e19 ? static_cast<std::uint64_t>(counted) : 0;
    const std::uint64_t s = total / rate;
    return fmt::format("{:02}:{:02}:{:02}:{:02}", s / 3600, (s / 60) % 60, s % 60, total % rate);
}

std::vector<std::string> moment_labels(std::span<const double> moments, std::optional<double> fps) {
    std::vector<std::string> labels;
    labels.reserve(moments.size());
    for (double t : moments) labels.push_back(moment_label(t, fps));
    return labels;
}

runtime::Task<Result<std::string>> retry_aborted_look(FrameExtraction operation, RetryTiming timing) {
    const auto deadline = std::chrono::steady_clock::now() + timing.deadline;
    for (;;) {
        auto extracting = operation();
        Result<std::string> frame = co_await std::move(extracting);
        if (frame || !frame.error().as<error_kind::RenderAborted>()) co_return frame;
        if (std::chrono::steady_clock::now() >= deadline) {
            co_return std::unexpected(TavikError(error_kind::AgentToolRejected{std::string(kBusyWithPlayback)}));
        }
        auto pausing = runtime::sleep_for(timing.pause);
        co_await std::move(pausing);
    }
}

runtime::Task<Result<std::vector<LookSource>>> video_look(VideoLookEnv env, std::string path, double duration,
                                                          std::optional<double> fps, std::optional<double> seconds,
                                                          std::optional<std::vector<double>> times) {
    std::optional<std::span<const double>> given;
    if (times) given = std::span<const double>(*times);
    std::vector<double> moments = look_times(duration, seconds, given);

    Engine engine;
    if (env.app != nullptr && env.state) {
        engine.session = state::session_of(env.app->managed(), *env.state);
        engine.runtime = env.app->managed().get<mlt::MltRuntime>();
        engine.thumbnails = env.app->managed().get<mlt_engine::session::MltThumbnailSessionManager>();
    }
    if (!seconds && (!times || times->empty())) {
        auto refining = motion_moments(engine, path, duration);
        std::optional<std::vector<double>> moved = co_await std::move(refining);
        if (moved) moments = look_times(duration, std::nullopt, std::span<const double>(*moved));
    }
    if (!engine.session) {
        co_return std::unexpected(TavikError(error_kind::AgentToolRejected{std::string(kLostSession)}));
    }
    if (!engine.runtime) co_return std::unexpected(TavikError::internal("look without a render engine"));

    std::vector<std::string> frames;
    frames.reserve(moments.size());
    for (double t : moments) {
        FrameExtraction extract = [engine, path, t]() {
            return v2v::extract_frame_to_temp(engine.session, engine.runtime, engine.thumbnails, path, t);
        };
        auto retrying = retry_aborted_look(std::move(extract), env.retry);
        Result<std::string> frame = co_await std::move(retrying);
        if (!frame) co_return std::unexpected(std::move(frame.error()));
        frames.push_back(std::move(*frame));
    }
    if (frames.size() == 1) co_return std::vector<LookSource>{LookSource{std::move(frames.front()), moments}};

    std::vector<LookSource> sources;
    std::size_t start = 0;
    for (std::size_t size : sheet_sizes(moments.size())) {
        std::vector<std::string> run(frames.begin() + static_cast<std::ptrdiff_t>(start),
                                     frames.begin() + static_cast<std::ptrdiff_t>(start + size));
        std::vector<double> run_moments(moments.begin() + static_cast<std::ptrdiff_t>(start),
                                        moments.begin() + static_cast<std::ptrdiff_t>(start + size));
        start += size;
        std::vector<std::string> labels = moment_labels(run_moments, fps);
        auto write = [run = std::move(run), labels = std::move(labels)]() -> Result<std::string> {
            try {
                return look_sheet::write_contact_sheet(run, labels);
            } catch (const std::exception& failure) {
                return std::unexpected(TavikError::internal(fmt::format("look sheet worker failed: {}", failure.what())));
            }
        };
        auto writing = runtime::spawn_blocking(std::move(write));
        Result<std::string> sheet = co_await std::move(writing);
        if (!sheet) {
            remove_quietly(frames);
            // The sheets already written are never handed out either.
            for (const LookSource& written : sources) remove_quietly({written.path});
            co_return std::unexpected(std::move(sheet.error()));
        }
        sources.push_back(LookSource{std::move(*sheet), std::move(run_moments)});
    }
    // The tiles live on in the sheets; the single frames are not shown.
    auto removing = runtime::spawn_blocking([frames = std::move(frames)] { remove_quietly(frames); });
    co_await std::move(removing);
    co_return sources;
}

}  // namespace tavik::commands::agent_tools::video_look
