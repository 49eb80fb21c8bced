#include "commands/local_model_library_storage.hpp"

#include <algorithm>
#include <string>

#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "local_models/asset_lifecycle_lock.hpp"
#include "local_models/local_video_state.hpp"
#include "local_models/model_storage.hpp"
#include "runtime/runtime.hpp"

using tavik::local_models::model_storage::LocalModelStorage;

template <>
struct tavik::json::Codec<LocalModelStorage> : tavik::json::Record<LocalModelStorage, "LocalModelStorage"> {
    static constexpr auto fields = std::tuple{
        field<"directory">(&LocalModelStorage::directory),
        field<"availableBytes">(&LocalModelStorage::available_bytes),
    };
};

namespace tavik::commands::local_model_library_storage {
namespace {

namespace model_storage = local_models::model_storage;

std::expected<LocalModelStorage, std::string> get_storage() {
    auto data = model_storage::data_directory();
    if (!data) return std::unexpected(data.error());
    auto settings = model_storage::current(*data);
    if (!settings) return std::unexpected(settings.error());
    return model_storage::location_blocking(settings->managed_directory);
}

constexpr std::string_view kPreparationRunning =
    "Wait for model preparation to finish before changing its download folder";
constexpr std::string_view kLifecycleBusy =
    "Wait for model preparation or cleanup to finish before changing its download folder";

// Steps after the guard, on a blocking thread. The settings are read back
// after the write so the answer shows what was stored and passes the
// reader's checks.
std::expected<LocalModelStorage, std::string> move_storage(const std::string& parent) {
    auto data = model_storage::data_directory();
    if (!data) return std::unexpected(data.error());
    auto settings = model_storage::current(*data);
    if (!settings) return std::unexpected(settings.error());
    auto chosen = model_storage::select_destination(parent, model_storage::default_managed_directory(*data), *settings);
    if (!chosen) return std::unexpected(chosen.error());
    if (auto written = model_storage::write_config_blocking(*data, *chosen); !written) {
        return std::unexpected(written.error());
    }
    auto stored = model_storage::current(*data);
    if (!stored) return std::unexpected(stored.error());
    return model_storage::location_blocking(stored->managed_directory);
}

// A model being installed or updated may be writing into the old folder;
// an uninstall or cleanup holds the asset lifecycle lock while it decides
// which files are the application's. Either way the change is refused at
// once rather than queued behind long work.
runtime::Task<ipc::Answer> set_storage(const ipc::IpcCall& call) {
    auto state = ipc::state_arg<local_models::LocalVideoState>(call, "state");
    if (!state) co_return ipc::message_failure(state.error().message);
    auto parent = ipc::json_arg<std::string>(call, "parent");
    if (!parent) co_return ipc::message_failure(parent.error().message);

    auto operations = (*state)->library()->snapshot();
    if (!operations) co_return ipc::message_failure(operations.error());
    const bool preparing = std::any_of(operations->begin(), operations->end(), [](const auto& op) {
        return op.phase == "updating" || op.phase == "preparing";
    });
    if (preparing) co_return ipc::message_failure(kPreparationRunning);

    auto lifecycle = local_models::asset_lifecycle_lock().try_lock();
    if (!lifecycle.owns_lock()) co_return ipc::message_failure(kLifecycleBusy);
    auto work = [chosen = std::move(*parent)] { return move_storage(chosen); };
    auto moved = co_await runtime::spawn_blocking(std::move(work));
    lifecycle.release();
    co_return ipc::to_answer(moved);
}

}  // namespace

Result<void> register_local_model_library_storage_commands(ipc::CommandDispatcher& dispatcher) {
    auto get = [](const ipc::IpcCall&) -> runtime::Task<ipc::Answer> {
        auto storage = co_await runtime::spawn_blocking([] { return get_storage(); });
        co_return ipc::to_answer(storage);
    };
    if (auto ok = ipc::register_async_handler(dispatcher, "local_model_library_get_storage", get); !ok) return ok;
    return ipc::register_async_handler(dispatcher, "local_model_library_set_storage", set_storage);
}

}  // namespace tavik::commands::local_model_library_storage
