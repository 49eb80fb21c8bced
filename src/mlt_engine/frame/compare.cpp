#include "mlt_engine/frame/compare.hpp"

#include <exception>
#include <string>
#include <utility>

#include <asio/post.hpp>

#include "mlt_engine/frame/capture.hpp"
#include "mlt_engine/frame/frame_support.hpp"
#include "mlt_engine/frame/render.hpp"
#include "mlt_engine/session/frame_session.hpp"
#include "platform/app_handle.hpp"
#include "runtime/oneshot.hpp"
#include "utils/exception_text.hpp"

namespace tavik::commands::mlt_frame::compare {

namespace {

constexpr int kAttempts = 3;

using FrameResult = Result<MltCachedFrame>;

// Starts the render on the blocking pool at once; the receiver answers it.
runtime::OneShotReceiver<FrameResult> start_render(platform::AppHandle* app, MltFrameInput input,
                                                   std::uint32_t index) {
    auto [sender, receiver] = runtime::oneshot<FrameResult>();
    asio::post(runtime::blocking_pool(), [app, input = std::move(input), index, sender = std::move(sender)]() mutable {
        try {
            auto run = MltFrameRun::create(std::move(input));
            if (!run) {
                sender.send(std::unexpected(std::move(run.error())));
                return;
            }
            sender.send(run->render_at_index(app, index));
        } catch (...) {
            sender.send(std::unexpected(playback(
                "MLT frame worker failed: " + utils::exception_text(std::current_exception(), "unknown failure"))));
        }
    });
    return std::move(receiver);
}

runtime::Task<FrameResult> joined(runtime::OneShotReceiver<FrameResult> receiver) {
    std::optional<FrameResult> got = co_await receiver.receive();
    if (!got) co_return std::unexpected(playback("MLT frame worker failed: the worker was dropped"));
    co_return std::move(*got);
}

std::uint64_t bypass_generation(platform::AppHandle* app) {
    auto frames = app ? app->managed().get<mlt_engine::session::MltFrameSessionManager>() : nullptr;
    return frames ? frames->bypass().generation() : 0;
}

}  // namespace

runtime::Task<Result<MltCachedFrame>> render_input_at_index(platform::AppHandle* app, MltFrameInput input,
                                                            std::uint32_t index) {
    auto receiver = start_render(app, std::move(input), index);
    co_return co_await joined(std::move(receiver));
}

runtime::Task<Result<std::optional<MltCompareFrames>>> render_mlt_compare_frames(
    platform::AppHandle* app, utils::Uuid sequence_id, double time_secs, std::uint64_t expected_generation,
    std::shared_ptr<std::atomic<bool>> cancel, bool non_blocking) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (cancel && cancel->load(std::memory_order_acquire)) {
            co_return std::unexpected(playback("MLT compare request cancelled"));
        }
        auto captured = co_await capture_mlt_frame_input_for(app, sequence_id, true, non_blocking);
        if (!captured) co_return std::unexpected(std::move(captured.error()));
        if (!*captured) co_return std::nullopt;
        MltFrameInput input = std::move(**captured);
        // Both halves stop at their next frame boundary once a newer
        // request supersedes this one.
        input.cancel = cancel;
        if (input.sequence_version != expected_generation) {
            co_return std::unexpected(playback("MLT compare graph became stale"));
        }
        auto index = locate_frame_index(time_secs, input.fps_num, input.fps_den, input.frame_count);
        if (!index) co_return std::unexpected(playback("invalid MLT compare time: " + index.error().to_string()));

        MltFrameInput off = input;
        off.preview_effects_enabled = false;
        off.graph_generation = bypass_generation(app);
        auto off_render = start_render(app, std::move(off), *index);
        auto on_render = start_render(app, input, *index);
        FrameResult off_frame = co_await joined(std::move(off_render));
        // The first error ends the pair; the other render finishes unread.
        std::optional<FrameResult> on_frame;
        if (off_frame) on_frame = co_await joined(std::move(on_render));

        const std::optional<bool> current = co_await input_is_current_for(app, input, non_blocking);
        if (!current) co_return std::nullopt;
        if (!*current) continue;
        if (!off_frame) co_return std::unexpected(std::move(off_frame.error()));
        if (!*on_frame) co_return std::unexpected(std::move(on_frame->error()));
        co_return MltCompareFrames{std::move(*off_frame), std::move(**on_frame)};
    }
    co_return std::unexpected(playback("MLT compare inputs kept changing during capture"));
}

}  // namespace tavik::commands::mlt_frame::compare
