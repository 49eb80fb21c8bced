#include "preview/monitors/program/playback/hw_lane/app_services.hpp"

#include <cstdio>

#include "mlt_engine/frame/capture.hpp"
#include "mlt_engine/raw_lane.hpp"
#include "mlt_engine/keyframe_index.hpp"
#include "mlt_engine/keyframe_lookup.hpp"
#include "platform/app_handle.hpp"
#include "preview/program_picture.hpp"
#include "preview/scrub_diag.hpp"
#include "runtime/runtime.hpp"
#include "tavik-mlt/runtime.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::metal_preview::program::playback::hw_lane {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::metal_preview::program::playback::hw_lane";

}  // namespace

LaneServices app_lane_services(platform::AppHandle& app) {
    LaneServices services;
    const std::shared_ptr<mlt::MltRuntime> runtime = app.managed().get<mlt::MltRuntime>();
    services.capture = [&app](const std::string& sequence_uuid, bool capture) -> std::optional<SourceResolver> {
        const auto id = utils::Uuid::parse(sequence_uuid);
        if (!id) return std::nullopt;
        auto input = runtime::block_on(mlt_frame::capture_mlt_frame_input_for(&app, *id, capture, false));
        if (!input || !*input) return std::nullopt;
        auto held = std::make_shared<const mlt_frame::MltFrameInput>(std::move(**input));
        return [held](double t) {
            return mlt_engine::raw_source_for(held->sequence, held->media, held->proxy_mode, t);
        };
    };
    services.has_runtime = [runtime] { return runtime != nullptr; };
    services.open_decoder = [runtime](const std::filesystem::path& path)
        -> std::expected<std::unique_ptr<PlaybackDecoder>, std::string> {
        if (!runtime) return std::unexpected(std::string("MLT runtime unavailable"));
        return open_draft_playback_decoder(*runtime, path, kOpenTimeout);
    };
    services.keyframes = [runtime](const std::filesystem::path& path) {
        return mlt_engine::lookup_or_build_keyframes(runtime, path);
    };
    services.picture_time = [] { return preview::program_picture::read(); };
    services.now = [] { return Clock::now(); };
    services.warn = [](const std::string& message) { log::warn(kLogTarget, message); };
    if (preview::scrub_diag_enabled()) {
        services.diagnostic = [](const std::string& line) {
            const std::string out = line + "\n";
            std::fwrite(out.data(), 1, out.size(), stderr);
        };
    }
    return services;
}

FollowStep follow(platform::AppHandle& app, HwPlaybackLane& lane, const FollowRequest& request) {
    return lane.follow(app_lane_services(app), request);
}

}  // namespace tavik::commands::metal_preview::program::playback::hw_lane
