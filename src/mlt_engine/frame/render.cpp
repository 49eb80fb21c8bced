#include "mlt_engine/frame/render.hpp"

#include <cmath>

#include "mlt_engine/frame/capture.hpp"
#include "mlt_engine/frame/frame_support.hpp"
#include "utils/exception_text.hpp"

namespace tavik::commands::mlt_frame {

namespace {

using LocationError = mlt_engine::MltFrameLocationError;

}  // namespace

std::expected<std::uint32_t, LocationError> locate_frame_index(double time_secs, std::uint32_t fps_num,
                                                               std::uint32_t fps_den, std::uint32_t frame_count) {
    if (!std::isfinite(time_secs) || time_secs < 0.0) {
        return std::unexpected(LocationError{LocationError::Kind::InvalidTime, time_secs});
    }
    if (fps_num == 0 || fps_den == 0) {
        return std::unexpected(LocationError{LocationError::Kind::InvalidFrameRate, 0, fps_num, fps_den});
    }
    if (frame_count == 0) return std::unexpected(LocationError{LocationError::Kind::NoFrames});
    // The small lift keeps a time computed as index × den ÷ num from
    // landing one frame early through rounding.
    const double q = time_secs * fps_num / fps_den + 0.000001;
    std::uint32_t index = 0;
    if (q >= 4294967295.0) {
        index = 4294967295u;
    } else if (q > 0.0) {
        index = static_cast<std::uint32_t>(std::floor(q));
    }
    return std::min(index, frame_count - 1);
}

runtime::Task<Result<MltCachedFrame>> render_mlt_frame(platform::AppHandle* app, utils::Uuid sequence_id,
                                                       double time_secs, bool preview_effects_enabled) {
    co_return co_await render_mlt_frame_prepared(app, sequence_id, time_secs, preview_effects_enabled,
                                                 [](MltFrameInput input) { return input; });
}

runtime::Task<Result<MltCachedFrame>> render_mlt_frame_prepared(platform::AppHandle* app, utils::Uuid sequence_id,
                                                                double time_secs, bool preview_effects_enabled,
                                                                std::function<MltFrameInput(MltFrameInput)> prepare) {
    std::function<Result<MltFrameInput>(MltFrameInput)> checked =
        [prepare = std::move(prepare)](MltFrameInput input) -> Result<MltFrameInput> { return prepare(std::move(input)); };
    auto rendering = render_mlt_frame_checked(app, sequence_id, time_secs, preview_effects_enabled, std::move(checked));
    co_return co_await std::move(rendering);
}

runtime::Task<Result<MltCachedFrame>> render_mlt_frame_checked(
    platform::AppHandle* app, utils::Uuid sequence_id, double time_secs, bool preview_effects_enabled,
    std::function<Result<MltFrameInput>(MltFrameInput)> prepare) {
    for (int attempt = 0; attempt < kMaxCaptureAttempts; ++attempt) {
        auto captured = co_await capture_mlt_frame_input(app, sequence_id, preview_effects_enabled);
        if (!captured) co_return std::unexpected(std::move(captured.error()));
        Result<MltFrameInput> prepared = prepare(std::move(*captured));
        if (!prepared) co_return std::unexpected(std::move(prepared.error()));
        MltFrameInput input = std::move(*prepared);
        auto index = locate_frame_index(time_secs, input.fps_num, input.fps_den, input.frame_count);
        if (!index) co_return std::unexpected(playback("invalid MLT frame time: " + index.error().to_string()));
        auto render = [app, input, frame = *index]() -> Result<MltCachedFrame> {
            try {
                auto run = MltFrameRun::create(input);
                if (!run) return std::unexpected(std::move(run.error()));
                return run->render_at_index(app, frame);
            } catch (...) {
                return std::unexpected(playback("MLT frame worker failed: " +
                                                utils::exception_text(std::current_exception(), "unknown failure")));
            }
        };
        auto rendering = runtime::spawn_blocking(std::move(render));
        Result<MltCachedFrame> outcome = co_await std::move(rendering);
        // A frame or an error of inputs that changed meanwhile is dropped:
        // the next attempt renders the project as it is now.
        if (co_await input_is_current_for(app, input, false) == true) co_return outcome;
    }
    co_return std::unexpected(playback("MLT frame inputs kept changing during capture"));
}

Result<std::optional<std::pair<std::uint64_t, mlt_engine::compiler::MltCompileOptions>>> compile_scrub_graph(
    platform::AppHandle* app, const MltFrameInput& input, std::uint8_t resolution_divisor) {
    auto run = MltFrameRun::create(input);
    if (!run) return std::unexpected(std::move(run.error()));
    run->set_resolution_divisor(resolution_divisor);
    auto compiled = run->compile_unless_superseded(app);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    if (!*compiled) return std::optional<std::pair<std::uint64_t, mlt_engine::compiler::MltCompileOptions>>{};
    return std::optional(std::pair(input.sequence_version, run->compile_options()));
}

}  // namespace tavik::commands::mlt_frame
