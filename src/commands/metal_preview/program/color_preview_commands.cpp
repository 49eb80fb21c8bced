// The live colour preview's commands on the dispatcher. The two previews
// have declared rows; the preparation reads its arguments itself.

#include "commands/metal_preview/program/color_preview.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "ipc/bind.hpp"
#include "preview/metal_preview_state.hpp"
#include "preview/monitors/program/color_preview.hpp"
#include "types/spatial/color_ops.hpp"

namespace tavik::commands::metal_preview::program::color_preview {

namespace {

runtime::Task<ipc::Answer> prepare_call(const ipc::IpcCall& call) {
    auto app = ipc::app_arg(call, "app");
    if (!app) co_return ipc::message_failure(app.error().message);
    auto session = ipc::session_arg(call, "appState");
    if (!session) co_return ipc::message_failure(session.error().message);
    auto state = ipc::state_arg<preview::MetalPreviewState>(call, "metalState");
    if (!state) co_return ipc::message_failure(state.error().message);
    auto sequence_id = ipc::json_arg<std::string>(call, "sequenceId");
    if (!sequence_id) co_return ipc::message_failure(sequence_id.error().message);
    auto time_secs = ipc::json_arg<double>(call, "timeSecs");
    if (!time_secs) co_return ipc::message_failure(time_secs.error().message);
    auto clip_id = ipc::json_arg<std::string>(call, "clipId");
    if (!clip_id) co_return ipc::message_failure(clip_id.error().message);
    auto preparing = prepare_program_color_baseline(*app, std::move(*session), std::move(*state),
                                                    std::move(*sequence_id), *time_secs, std::move(*clip_id));
    auto result = co_await std::move(preparing);
    if (!result) co_return ipc::message_failure(result.error());
    co_return ipc::record_answer(*result);
}

}  // namespace

Result<void> register_commands(ipc::CommandDispatcher& dispatcher) {
    namespace arg = ipc::arg;
    if (auto bound = ipc::register_async_handler(dispatcher, "prepare_program_color_baseline", &prepare_call);
        !bound) {
        return bound;
    }
    if (auto bound = ipc::bind_command(dispatcher, "preview_program_color_delta", &preview_program_color_delta,
                                       arg::state<preview::MetalPreviewState>("metalState"),
                                       arg::json<ProgramColorPreviewWire>("delta"),
                                       arg::optional<double>("inputEpochMs"));
        !bound) {
        return bound;
    }
    return ipc::bind_command(dispatcher, "preview_program_color_grade", &preview_program_color_grade,
                             arg::state<preview::MetalPreviewState>("metalState"),
                             arg::json<std::uint64_t>("baselineId"), arg::json<types::ColorOps>("colorOps"),
                             arg::json<double>("clipLocalSecs"), arg::optional<std::uint32_t>("sourceWidth"),
                             arg::optional<std::uint32_t>("sourceHeight"), arg::optional<std::uint32_t>("fpsNum"),
                             arg::optional<std::uint32_t>("fpsDen"), arg::optional<double>("inputEpochMs"));
}

}  // namespace tavik::commands::metal_preview::program::color_preview
