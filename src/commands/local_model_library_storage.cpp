#include "commands/local_model_library_storage.hpp"

#include "ipc/answer.hpp"
#include "ipc/async_handler.hpp"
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

}  // namespace

Result<void> register_local_model_library_storage_commands(ipc::CommandDispatcher& dispatcher) {
    auto get = [](const ipc::IpcCall&) -> runtime::Task<ipc::Answer> {
        auto storage = co_await runtime::spawn_blocking([] { return get_storage(); });
        co_return ipc::to_answer(storage);
    };
    return ipc::register_async_handler(dispatcher, "local_model_library_get_storage", get);
}

}  // namespace tavik::commands::local_model_library_storage
