#include "commands/metal_preview/lifecycle.hpp"

#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "preview/monitors/monitor_windows.hpp"
#include "project_windows/editor_windows.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "utils/log.hpp"

namespace tavik::commands::metal_preview::lifecycle {

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::metal_preview::lifecycle";

// How often the bounds wait looks at the acknowledged number. The core
// raises it on the main thread without telling the run time, so the wait
// polls; a millisecond keeps the answer prompt without holding a thread.
constexpr std::chrono::milliseconds kAckPoll{1};

using Clock = std::chrono::steady_clock;

runtime::Task<bool> bounds_acknowledged(std::shared_ptr<preview::MetalPreviewState> state, std::uint64_t seq,
                                        std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        if (state->acknowledged_bounds_seq() >= seq) co_return true;
        if (Clock::now() >= deadline) co_return false;
        co_await runtime::sleep_for(kAckPoll);
    }
}

Outcome with_exact_scale(preview::PreviewBounds& bounds) {
    auto scale = checked_resolution_scale(bounds.resolution_scale);
    if (!scale) return std::unexpected(std::move(scale.error()));
    bounds.resolution_scale = *scale;
    return {};
}

// ---- Handlers: read the arguments in order, run the body, answer. ----

runtime::Task<ipc::Answer> init_call(const ipc::IpcCall& call) {
    auto app = ipc::app_arg(call, "app");
    if (!app) co_return ipc::message_failure(app.error().message);
    auto caller = ipc::window_arg(call, "caller");
    if (!caller) co_return ipc::message_failure(caller.error().message);
    auto state = ipc::state_arg<preview::MetalPreviewState>(call, "metalState");
    if (!state) co_return ipc::message_failure(state.error().message);
    co_return ipc::to_answer(init_metal_preview(**app, std::move(*state), caller->label));
}

runtime::Task<ipc::Answer> bounds_call(const ipc::IpcCall& call) {
    auto app = ipc::app_arg(call, "app");
    if (!app) co_return ipc::message_failure(app.error().message);
    auto state = ipc::state_arg<preview::MetalPreviewState>(call, "metalState");
    if (!state) co_return ipc::message_failure(state.error().message);
    auto bounds = ipc::json_arg<preview::PreviewBounds>(call, "bounds");
    if (!bounds) co_return ipc::message_failure(bounds.error().message);
    auto applied = update_preview_bounds(**app, std::move(*state), *bounds);
    const Outcome outcome = co_await std::move(applied);
    co_return ipc::to_answer(outcome);
}

runtime::Task<ipc::Answer> frame_call(const ipc::IpcCall& call) {
    auto app = ipc::app_arg(call, "app");
    if (!app) co_return ipc::message_failure(app.error().message);
    auto state = ipc::state_arg<preview::MetalPreviewState>(call, "metalState");
    if (!state) co_return ipc::message_failure(state.error().message);
    auto bounds = ipc::json_arg<preview::PreviewBounds>(call, "bounds");
    if (!bounds) co_return ipc::message_failure(bounds.error().message);
    co_return ipc::to_answer(update_preview_frame(**app, std::move(*state), *bounds));
}

}  // namespace

std::expected<double, std::string> checked_resolution_scale(double scale) {
    // Tested in this order, so a value near two of them takes the first.
    constexpr std::array<double, 4> kScales{1.0, 0.5, 0.25, 0.125};
    for (const double exact : kScales) {
        if (std::abs(scale - exact) <= std::numeric_limits<double>::epsilon()) return exact;
    }
    return std::unexpected(
        fmt::format("invalid preview resolution scale {}; expected Full, 1/2, 1/4, or 1/8", scale));
}

std::expected<std::string, std::string> host_window_for(platform::AppHandle& app, std::string_view caller) {
    if (project_windows::is_editor_window(caller)) return std::string(caller);
    if (!window_exists(app, "main")) return std::unexpected(std::string("main window not found"));
    return std::string("main");
}

Outcome init_metal_preview(platform::AppHandle& app, std::shared_ptr<preview::MetalPreviewState> state,
                           std::string_view caller) {
    auto host = host_window_for(app, caller);
    if (!host) return std::unexpected(std::move(host.error()));
    app.run_on_main([app = &app, state = std::move(state), label = std::move(*host)] {
        if (auto made = state->init_on_window(*app, label); !made) {
            log::error(kLogTarget, fmt::format("failed to init metal preview: {}", made.error().to_string()));
        }
    });
    return {};
}

runtime::Task<Outcome> update_preview_bounds(platform::AppHandle& app,
                                             std::shared_ptr<preview::MetalPreviewState> state,
                                             preview::PreviewBounds bounds) {
    if (auto exact = with_exact_scale(bounds); !exact) co_return exact;
    const auto start = Clock::now();
    // Numbers follow the order in which calls reach this line, not the
    // order the page sent them; the core's "highest number wins" settles it.
    const std::uint64_t seq = state->bounds_seq_counter.fetch_add(1) + 1;
    app.run_on_main([app = &app, state, bounds, seq, start] {
        state->update_bounds_seq(bounds, seq, *app);
        const std::chrono::duration<double, std::milli> took = Clock::now() - start;
        log::debug(kLogTarget, fmt::format("[perf] update_preview_bounds {:.0f}x{:.0f} \u2192 {:.1f}ms", bounds.width,
                                           bounds.height, took.count()));
    });
    auto waited = bounds_acknowledged(state, seq, kBoundsAckLimit);
    if (!co_await std::move(waited)) {
        log::warn(kLogTarget, fmt::format("update_preview_bounds: apply ack timed out (seq={})", seq));
    }
    co_return Outcome{};
}

Outcome update_preview_frame(platform::AppHandle& app, std::shared_ptr<preview::MetalPreviewState> state,
                             preview::PreviewBounds bounds) {
    if (auto exact = with_exact_scale(bounds); !exact) return exact;
    app.run_on_main([app = &app, state = std::move(state), bounds] {
        // The core keeps the latest frame and applies it when it can; it
        // has nothing to report.
        (void)state->update_frame_only(bounds, *app);
    });
    return {};
}

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    for (const auto& [name, handler] : {std::pair{"init_metal_preview", &init_call},
                                        std::pair{"update_preview_bounds", &bounds_call},
                                        std::pair{"update_preview_frame", &frame_call}}) {
        if (auto bound = ipc::register_async_handler(dispatcher, name, handler); !bound) return bound;
    }
    return {};
}

}  // namespace tavik::commands::metal_preview::lifecycle
