// The Source monitor's command bodies as the dispatcher calls them: each
// reads its arguments in order, runs, and answers.

#include "commands/metal_preview/source.hpp"
#include "utils/json/value.hpp"

#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "ipc/bind.hpp"
#include "preview/metal_preview_state.hpp"

namespace tavik::commands::metal_preview::source {

SourcePlaybackCapabilities get_source_playback_capabilities() { return {}; }

namespace {

using preview::MetalPreviewState;

// The arguments every geometry call carries; `contentAspect` is read (a
// mistyped one fails the call) and has no effect on the Source monitor.
struct GeometryArgs {
    platform::AppHandle* app = nullptr;
    std::shared_ptr<MetalPreviewState> state;
    preview::PreviewBounds bounds;
};

ipc::ArgResult<GeometryArgs> geometry_args(const ipc::IpcCall& call) {
    auto app = ipc::app_arg(call, "app");
    if (!app) return std::unexpected(std::move(app.error()));
    auto state = ipc::state_arg<MetalPreviewState>(call, "metalState");
    if (!state) return std::unexpected(std::move(state.error()));
    auto bounds = ipc::json_arg<preview::PreviewBounds>(call, "bounds");
    if (!bounds) return std::unexpected(std::move(bounds.error()));
    auto aspect = ipc::optional_json_arg<double>(call, "contentAspect");
    if (!aspect) return std::unexpected(std::move(aspect.error()));
    return GeometryArgs{*app, std::move(*state), *bounds};
}

runtime::Task<ipc::Answer> bounds_call(const ipc::IpcCall& call) {
    auto args = geometry_args(call);
    if (!args) co_return ipc::message_failure(args.error().message);
    co_return ipc::to_answer(update_source_preview_bounds(*args->app, std::move(args->state), args->bounds));
}

runtime::Task<ipc::Answer> frame_call(const ipc::IpcCall& call) {
    auto args = geometry_args(call);
    if (!args) co_return ipc::message_failure(args.error().message);
    co_return ipc::to_answer(update_source_preview_frame(*args->app, std::move(args->state), args->bounds));
}

runtime::Task<ipc::Answer> clear_call(const ipc::IpcCall& call) {
    auto state = ipc::state_arg<MetalPreviewState>(call, "metalState");
    if (!state) co_return ipc::message_failure(state.error().message);
    auto clearing = clear_source_surface(std::move(*state));
    const Outcome cleared = co_await std::move(clearing);
    co_return ipc::to_answer(cleared);
}

runtime::Task<ipc::Answer> scrub_call(const ipc::IpcCall& call) {
    auto app = ipc::app_arg(call, "app");
    if (!app) co_return ipc::message_failure(app.error().message);
    auto state = ipc::state_arg<MetalPreviewState>(call, "metalState");
    if (!state) co_return ipc::message_failure(state.error().message);
    auto path = ipc::json_arg<std::string>(call, "mediaPath");
    if (!path) co_return ipc::message_failure(path.error().message);
    auto time = ipc::json_arg<double>(call, "timeSecs");
    if (!time) co_return ipc::message_failure(time.error().message);
    auto exact = ipc::optional_json_arg<bool>(call, "exact");
    if (!exact) co_return ipc::message_failure(exact.error().message);
    auto scrubbing = source_metal_scrub(**app, std::move(*state), std::move(*path), *time, exact->value_or(false));
    const Result<void> scrubbed = co_await std::move(scrubbing);
    co_return ipc::to_answer(scrubbed);
}

runtime::Task<ipc::Answer> start_call(const ipc::IpcCall& call) {
    auto app = ipc::app_arg(call, "app");
    if (!app) co_return ipc::message_failure(app.error().message);
    auto path = ipc::json_arg<std::string>(call, "mediaPath");
    if (!path) co_return ipc::message_failure(path.error().message);
    auto time = ipc::json_arg<double>(call, "timeSecs");
    if (!time) co_return ipc::message_failure(time.error().message);
    auto resume = ipc::optional_json_arg<bool>(call, "resume");
    if (!resume) co_return ipc::message_failure(resume.error().message);
    auto starting = start_source_playback(**app, std::move(*path), *time, resume->value_or(false));
    const Result<bool> started = co_await std::move(starting);
    co_return ipc::to_answer(started);
}

runtime::Task<ipc::Answer> stop_call(const ipc::IpcCall& call) {
    auto app = ipc::app_arg(call, "app");
    if (!app) co_return ipc::message_failure(app.error().message);
    auto path = ipc::json_arg<std::string>(call, "mediaPath");
    if (!path) co_return ipc::message_failure(path.error().message);
    auto stopping = stop_source_playback(**app, std::move(*path));
    const Result<std::optional<double>> stopped = co_await std::move(stopping);
    if (!stopped) co_return ipc::error_failure(stopped.error());
    co_return *stopped ? ipc::json_answer(**stopped) : ipc::null_answer();
}

runtime::Task<ipc::Answer> restart_call(const ipc::IpcCall& call) {
    auto path = ipc::json_arg<std::string>(call, "mediaPath");
    if (!path) co_return ipc::message_failure(path.error().message);
    auto time = ipc::json_arg<double>(call, "timeSecs");
    if (!time) co_return ipc::message_failure(time.error().message);
    co_return ipc::json_answer(restart_source_playback(*path, *time));
}

runtime::Task<ipc::Answer> pull_call(const ipc::IpcCall& call) {
    auto app = ipc::app_arg(call, "app");
    if (!app) co_return ipc::message_failure(app.error().message);
    auto state = ipc::state_arg<MetalPreviewState>(call, "metalState");
    if (!state) co_return ipc::message_failure(state.error().message);
    auto path = ipc::json_arg<std::string>(call, "mediaPath");
    if (!path) co_return ipc::message_failure(path.error().message);
    auto pulling = pull_source_playback_frame(**app, std::move(*state), std::move(*path));
    const Result<SourcePlaybackPullReply> pulled = co_await std::move(pulling);
    co_return ipc::to_answer(pulled);
}

runtime::Task<ipc::Answer> status_call(const ipc::IpcCall& call) {
    auto start = ipc::optional_json_arg<double>(call, "loopStart");
    if (!start) co_return ipc::message_failure(start.error().message);
    auto end = ipc::optional_json_arg<double>(call, "loopEnd");
    if (!end) co_return ipc::message_failure(end.error().message);
    co_return ipc::to_answer(get_source_playback_status(*start, *end));
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    const std::pair<std::string_view, ipc::AsyncHandler> handlers[] = {
        {"update_source_preview_bounds", &bounds_call},
        {"update_source_preview_frame", &frame_call},
        {"clear_source_surface", &clear_call},
        {"source_metal_scrub", &scrub_call},
        {"start_source_playback", &start_call},
        {"stop_source_playback", &stop_call},
        {"restart_source_playback", &restart_call},
        {"pull_source_playback_frame", &pull_call},
        {"get_source_playback_status", &status_call},
    };
    for (const auto& [name, handler] : handlers) {
        if (auto bound = ipc::register_async_handler(dispatcher, name, handler); !bound) return bound;
    }
    return ipc::bind_command(dispatcher, "get_source_playback_capabilities", &get_source_playback_capabilities);
}

}  // namespace tavik::commands::metal_preview::source

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::metal_preview::source::SourcePlaybackCapabilities);
