// Activation: the first picture of a spatial baseline must really reach the
// screen before the page hides its own drag overlay, so the monitor is
// asked to draw it with a presentation watch and the watch's answer is
// awaited (retrying a picture the monitor dropped) for up to 2 seconds.

#include <chrono>
#include <future>

#include "preview/monitors/main_thread_reply.hpp"
#include "commands/metal_preview/program/spatial_preview.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"

namespace tavik::commands::metal_preview::program::spatial_preview {

namespace {

using Clock = std::chrono::steady_clock;
using Drawn = std::expected<preview::SpatialPreviewOutcome, preview::MetalPreviewError>;

enum class Watched { Presented, Dropped, Failed };

// Polls so that no thread of the run time blocks on the future.
runtime::Task<Watched> await_watch(std::future<bool>& presented, Clock::time_point deadline) {
    for (;;) {
        if (presented.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            try {
                co_return presented.get() ? Watched::Presented : Watched::Dropped;
            } catch (const std::future_error&) {
                co_return Watched::Failed;  // the watch ended without an answer
            }
        }
        if (Clock::now() >= deadline) co_return Watched::Failed;
        co_await runtime::sleep_for(std::chrono::milliseconds(2));
    }
}

// Whether the baseline's first picture was confirmed on screen.
runtime::Task<std::expected<bool, std::string>> present_first_picture(platform::AppHandle* app,
                                                                      std::shared_ptr<preview::MetalPreviewState> state,
                                                                      std::uint64_t id) {
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    for (;;) {
        auto [sender, reply] = main_thread_reply<Drawn>();
        app->run_on_main([state, id, sender] { sender.send(state->render_program_spatial_preview_mode(id, true, true, {})); });
        auto drawn = co_await reply.receive();
        if (!drawn) co_return std::unexpected(std::string(describe(drawn.error())));
        if (!*drawn || !(*drawn)->painted || !(*drawn)->watch) co_return false;
        // The watch stays registered while its answer is awaited.
        auto watch = std::move(*(*drawn)->watch);
        const Watched seen = co_await await_watch(watch.second, deadline);
        if (seen == Watched::Presented) co_return true;
        if (seen == Watched::Failed || Clock::now() >= deadline) co_return false;
    }
}

}  // namespace

runtime::Task<std::expected<bool, std::string>> activate_program_spatial_baseline(
    platform::AppHandle* app, std::shared_ptr<preview::MetalPreviewState> state, std::uint64_t baseline_id) {
    auto presenting = present_first_picture(app, state, baseline_id);
    auto presented = co_await std::move(presenting);
    if (!presented) co_return std::unexpected(std::move(presented.error()));
    auto [sender, reply] = main_thread_reply<bool>();
    app->run_on_main([state, baseline_id, ok = *presented, sender] {
        sender.send(state->finish_program_spatial_activation(baseline_id, ok));
    });
    auto finished = co_await reply.receive();
    if (!finished) co_return std::unexpected(std::string(describe(finished.error())));
    co_return *finished;
}

}  // namespace tavik::commands::metal_preview::program::spatial_preview
