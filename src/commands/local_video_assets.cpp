#include "commands/local_video_assets.hpp"

#include <string>

#include <filesystem>
#include <optional>
#include <vector>

#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "ipc/dispatch.hpp"
#include "local_models/asset_preparation.hpp"
#include "runtime/oneshot.hpp"
#include "local_models/local_video_state.hpp"
#include "local_models/model_storage.hpp"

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

namespace preparation = local_models::preparation;
using local_models::LocalVideoOperation;
using preparation::ModelPreparationSnapshot;

ipc::Answer snapshot_answer(const ModelPreparationSnapshot& snapshot) {
    auto text = preparation::snapshot_text(snapshot);
    if (!text) return ipc::message_failure(text.error());
    return ipc::AnswerJson{std::move(*text)};
}

std::string unavailable() { return std::string(preparation::message(preparation::PreparationError::Unavailable)); }

// The stored snapshot, or the first one installed from the saved folders.
std::expected<ModelPreparationSnapshot, std::string> stored_or_initial(preparation::ModelPreparationState& state) {
    auto stored = state.current();
    if (!stored) return std::unexpected(unavailable());
    if (*stored) return std::move(**stored);
    return local_models::asset_preparation::initial_snapshot();
}

runtime::Task<ipc::Answer> get_model_preparation(const ipc::IpcCall& call) {
    auto state = ipc::state_arg<local_models::LocalVideoState>(call, "state");
    if (!state) co_return ipc::message_failure(state.error().message);
    auto operation = ipc::optional_json_arg<LocalVideoOperation>(call, "operation");
    if (!operation) co_return ipc::message_failure(operation.error().message);
    const LocalVideoOperation op = operation->value_or(LocalVideoOperation::Generate);
    auto holder = (*state)->preparation();
    auto first = holder->current_for_operation(op);
    if (!first) co_return ipc::message_failure(unavailable());
    if (*first) co_return snapshot_answer(**first);
    auto building = [] { return local_models::asset_preparation::initial_snapshot(); };
    auto initial = co_await runtime::spawn_blocking(std::move(building));
    if (!initial) co_return ipc::message_failure(initial.error());
    if (!holder->snapshot(initial->projected_for_operation(op))) co_return ipc::message_failure(unavailable());
    auto installed = holder->current_for_operation(op);
    if (!installed || !*installed) co_return ipc::message_failure(unavailable());
    co_return snapshot_answer(**installed);
}

using Outcome = std::expected<ModelPreparationSnapshot, std::string>;

runtime::Task<void> send_when_done(runtime::Task<Outcome> run, runtime::OneShotSender<Outcome> sender) {
    auto outcome = co_await std::move(run);
    sender.send(std::move(outcome));
}

runtime::Task<ipc::Answer> prepare_model_assets(const ipc::IpcCall& call) {
    auto state = ipc::state_arg<local_models::LocalVideoState>(call, "state");
    if (!state) co_return ipc::message_failure(state.error().message);
    auto roots = ipc::json_arg<std::vector<std::string>>(call, "roots");
    if (!roots) co_return ipc::message_failure(roots.error().message);
    auto download_missing = ipc::json_arg<bool>(call, "downloadMissing");
    if (!download_missing) co_return ipc::message_failure(download_missing.error().message);
    auto parent = ipc::optional_json_arg<std::string>(call, "destinationParent");
    if (!parent) co_return ipc::message_failure(parent.error().message);
    auto operation = ipc::optional_json_arg<LocalVideoOperation>(call, "operation");
    if (!operation) co_return ipc::message_failure(operation.error().message);

    if (roots->size() > 16) co_return ipc::message_failure("Choose no more than sixteen model folders");
    if (*parent && !std::filesystem::path(**parent).is_absolute()) {
        co_return ipc::message_failure("Download folder must be an absolute path");
    }
    for (const std::string& root : *roots) {
        if (!std::filesystem::path(root).is_absolute()) co_return ipc::message_failure("Model folders must be absolute paths");
    }
    auto holder = (*state)->preparation();
    auto reading = [holder] { return stored_or_initial(*holder); };
    auto base = co_await runtime::spawn_blocking(std::move(reading));
    if (!base) co_return ipc::message_failure(base.error());
    auto data = local_models::model_storage::data_directory();
    if (!data) co_return ipc::message_failure(data.error());

    auto fresh = ModelPreparationSnapshot::new_for_operation(*roots, base->managed_directory,
                                                             operation->value_or(LocalVideoOperation::Generate));
    auto begun = holder->begin(fresh);
    if (!begun) co_return ipc::message_failure(preparation::message(begun.error()));
    std::optional<std::filesystem::path> destination;
    if (*parent) destination = std::filesystem::path(**parent);
    // The run is a task of its own: it goes on and stores its end when the
    // page stops waiting.
    using Outcome = std::expected<ModelPreparationSnapshot, std::string>;
    auto [sender, receiver] = runtime::oneshot<Outcome>();
    auto running = local_models::asset_preparation::run_preparation(
        std::move(destination), std::move(*data), std::move(*begun), std::move(fresh), *download_missing);
    runtime::spawn(send_when_done(std::move(running), std::move(sender)));
    auto waiting = receiver.receive();
    auto finished = co_await std::move(waiting);
    if (!finished) co_return ipc::message_failure(unavailable());
    if (!*finished) co_return ipc::message_failure(finished->error());
    co_return snapshot_answer(**finished);
}

}  // namespace

Result<void> register_local_video_assets_commands(ipc::CommandDispatcher& dispatcher) {
    if (auto ok = dispatcher.register_handler("local_video_cancel_model_preparation", cancel_model_preparation); !ok) {
        return ok;
    }
    if (auto ok = ipc::register_async_handler(dispatcher, "local_video_get_model_preparation", get_model_preparation);
        !ok) {
        return ok;
    }
    return ipc::register_async_handler(dispatcher, "local_video_prepare_model_assets", prepare_model_assets);
}

}  // namespace tavik::commands::local_video_assets
