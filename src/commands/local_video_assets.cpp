#include "commands/local_video_assets.hpp"

#include <string>

#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/dispatch.hpp"
#include "local_models/local_video_state.hpp"

namespace tavik::commands::local_video_assets {

namespace {

// Only raises the run's flag; its steps see it and stop.
ipc::Answer cancel_model_preparation(const ipc::IpcCall& call) {
    auto state = ipc::state_arg<local_models::LocalVideoState>(call, "state");
    if (!state) return ipc::message_failure(state.error().message);
    if (!(*state)->preparation()->cancel()) {
        return ipc::message_failure(
            local_models::preparation::message(local_models::preparation::PreparationError::Unavailable));
    }
    return ipc::null_answer();
}

}  // namespace

Result<void> register_local_video_assets_commands(ipc::CommandDispatcher& dispatcher) {
    return dispatcher.register_handler("local_video_cancel_model_preparation", cancel_model_preparation);
}

}  // namespace tavik::commands::local_video_assets
