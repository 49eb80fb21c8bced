#include "commands/color_match/frames.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "mlt_engine/session/frame_session.hpp"
#include "mlt_engine/warp_stabilizer.hpp"
#include "platform/app_handle.hpp"

namespace tavik::commands::color_match::frames {

namespace ms = mlt_engine::session;

namespace {

std::shared_ptr<ms::MltFrameSessionManager> colour_frame_sessions(platform::AppHandle* app) {
    return app != nullptr ? app->managed().get<ms::MltFrameSessionManager>() : nullptr;
}

std::string seconds_text(double seconds) {
    char text[48];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

}  // namespace

mlt_engine::compiler::MltCompileOptions SequenceFrameRenderer::compile_options() {
    mlt_engine::compiler::MltCompileOptions options;
    options.use_proxies = false;
    options.captions = false;
    options.effects = true;
    options.audio_only = false;
    options.short_audio = mlt_engine::compiler::ShortAudioPolicy::Reject;
    options.preview_divisor = 1;
    return options;
}

Result<SequenceFrameRenderer> SequenceFrameRenderer::create(platform::AppHandle* app, const types::Sequence& sequence,
                                                            const std::vector<types::Sequence>& sequences,
                                                            const std::vector<types::MediaItem>& media_items) {
    auto sessions = colour_frame_sessions(app);
    if (!sessions) return std::unexpected(TavikError::internal("colour analysis needs the MLT frame sessions"));
    types::Sequence copy = sequence;
    copy.id = utils::Uuid::v4();
    // Stabilised clips render as in the program monitor; without the
    // analysis service there are no analyses to apply.
    auto coordinator = app->managed().get<mlt_engine::WarpStabilizerAnalysisCoordinator>();
    ms::MltSessionCompileRequest request;
    request.sequence = copy;
    request.sequences = sequences;
    request.media_items = media_items;
    request.revision = 0;
    request.options = compile_options();
    request.generation = sessions->effects().generation();
    request.warp_registry = std::make_shared<mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRegistry>(
        coordinator ? coordinator->registry_snapshot() : mlt_engine::warp_stabilizer::WarpStabilizerAnalysisRegistry{});
    auto compiled = sessions->effects().compile_request(std::move(request));
    if (!compiled) {
        return std::unexpected(
            TavikError::internal("colour analysis graph failed to compile: " + compiled.error().message()));
    }
    return SequenceFrameRenderer(app, copy.id);
}

Result<std::vector<std::uint8_t>> SequenceFrameRenderer::render_rgb(double seconds, double scale) const {
    auto sessions = colour_frame_sessions(app_);
    if (!sessions) return std::unexpected(TavikError::internal("colour analysis needs the MLT frame sessions"));
    // Nothing ever sets it: a colour sample runs to its end.
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto frame = sessions->effects().render_frame_at_seconds_at_size(graph_key_, 0, std::nullopt, cancel,
                                                                     compile_options(), seconds);
    if (!frame) {
        if (frame.error().is<ms::session_error::Cancelled>()) {
            return std::unexpected(TavikError::internal("colour analysis frame at " + seconds_text(seconds) +
                                                        "s was cancelled"));
        }
        return std::unexpected(TavikError::internal("colour analysis frame at " + seconds_text(seconds) +
                                                    "s failed: " + frame.error().message()));
    }
    const auto bytes = frame->bytes.bytes();
    return bgra_to_rgb_scaled(bytes.data(), bytes.size(), frame->width, frame->height, frame->stride, scale);
}

std::pair<std::uint32_t, std::uint32_t> rgb_scaled_size(std::uint32_t width, std::uint32_t height, double scale) {
    if (width == 0 || height == 0) return {0, 0};
    const double s = std::isfinite(scale) && scale > 0 ? std::min(scale, 1.0) : 1.0;
    const auto side = [s](std::uint32_t full) {
        return std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(s * double(full))), 1);
    };
    return {side(width), side(height)};
}

std::vector<std::uint8_t> bgra_to_rgb_scaled(const std::uint8_t* bgra, std::size_t length, std::uint32_t width,
                                             std::uint32_t height, std::uint64_t stride, double scale) {
    const auto [out_w, out_h] = rgb_scaled_size(width, height, scale);
    std::vector<std::uint8_t> out;
    if (out_w == 0 || out_h == 0) return out;
    out.reserve(std::size_t(out_w) * out_h * 3);
    for (std::uint32_t y = 0; y < out_h; ++y) {
        const std::uint64_t row = std::min<std::uint64_t>(std::uint64_t(y) * height / out_h, height - 1);
        for (std::uint32_t x = 0; x < out_w; ++x) {
            const std::uint64_t column = std::min<std::uint64_t>(std::uint64_t(x) * width / out_w, width - 1);
            const std::uint64_t offset = row * stride + column * 4;
            if (offset + 2 >= length) continue;
            out.push_back(bgra[offset + 2]);
            out.push_back(bgra[offset + 1]);
            out.push_back(bgra[offset]);
        }
    }
    return out;
}

}  // namespace tavik::commands::color_match::frames
