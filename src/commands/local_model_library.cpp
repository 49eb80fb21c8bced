#include "commands/local_model_library.hpp"

#include <string>

#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/dispatch.hpp"
#include "local_models/local_model_library.hpp"
#include "local_models/local_video_state.hpp"

namespace tavik::commands::local_model_library {

namespace {

ipc::Answer argument_failure(const ipc::ArgFailure& failure) { return ipc::message_failure(failure.message); }

ipc::Answer remove_configuration(const ipc::IpcCall& call) {
    auto id = ipc::json_arg<std::string>(call, "configurationId");
    if (!id) return argument_failure(id.error());
    return ipc::to_answer(local_models::local_model_library::local_model_library_remove_configuration(*id));
}

ipc::Answer cancel(const ipc::IpcCall& call) {
    auto state = ipc::state_arg<local_models::LocalVideoState>(call, "state");
    if (!state) return argument_failure(state.error());
    auto model = ipc::json_arg<std::string>(call, "modelId");
    if (!model) return argument_failure(model.error());
    return ipc::to_answer((*state)->library()->cancel(*model));
}

}  // namespace

Result<void> register_local_model_library_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto ok = dispatcher.register_handler("local_model_library_remove_configuration", remove_configuration); !ok) {
        return ok;
    }
    return dispatcher.register_handler("local_model_library_cancel", cancel);
}

}  // namespace tavik::commands::local_model_library
