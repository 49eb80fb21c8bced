#include "commands/local_video_generate.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "local_models/catalog.hpp"
#include "local_models/generation_request.hpp"
#include "local_models/library_support.hpp"
#include "local_models/local_video_state.hpp"
#include "local_models/model_storage.hpp"
#include "local_models/package_configuration.hpp"
#include "local_models/package_store.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/http_client.hpp"
#include "state/project_sessions.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::commands::local_video_generate {

namespace {

namespace lm = local_models;

ipc::Answer generate_argument_failure(const ipc::ArgFailure& failure) { return ipc::message_failure(failure.message); }

runtime::Task<ipc::Answer> get_generation_configuration(const ipc::IpcCall& call) {
    auto operation = ipc::optional_json_arg<lm::LocalVideoOperation>(call, "operation");
    if (!operation) co_return generate_argument_failure(operation.error());
    auto model_id = ipc::optional_json_arg<std::string>(call, "modelId");
    if (!model_id) co_return generate_argument_failure(model_id.error());
    auto selection = ipc::optional_json_arg<lm::LocalLibrarySelection>(call, "library");
    if (!selection) co_return generate_argument_failure(selection.error());

    // An unsupported machine still gets its configuration, marked so.
    const lm::LibrarySupport support = co_await lm::library_support::check();
    auto data = lm::model_storage::data_directory();
    if (!data) co_return ipc::message_failure(data.error());
    auto store = lm::PackageStore::open(*data, server::kAppVersion);
    if (!store) co_return ipc::message_failure(store.error());
    auto configuration = lm::package_configuration::configuration(
        *store, operation->value_or(lm::LocalVideoOperation::Generate), *model_id, *selection);
    if (!configuration) co_return ipc::message_failure(configuration.error());
    (*configuration)["supportedPlatform"] = support.supported;
    co_return ipc::json_answer(*configuration);
}

runtime::Task<ipc::Answer> inspect_reference_media(const ipc::IpcCall& call) {
    auto root = ipc::json_arg<std::string>(call, "expectedProjectRoot");
    if (!root) co_return generate_argument_failure(root.error());
    auto videos = ipc::json_arg<std::vector<std::string>>(call, "referenceVideos");
    if (!videos) co_return generate_argument_failure(videos.error());
    auto audios = ipc::json_arg<std::vector<std::string>>(call, "referenceAudios");
    if (!audios) co_return generate_argument_failure(audios.error());
    auto session = ipc::session_arg(call, "session");
    if (!session) co_return generate_argument_failure(session.error());
    auto mlt_runtime = ipc::state_arg<mlt::MltRuntime>(call, "mltRuntime");
    if (!mlt_runtime) co_return generate_argument_failure(mlt_runtime.error());
    co_return ipc::message_failure(kInspectionUnsupported);
}

runtime::Task<ipc::Answer> create_task(const ipc::IpcCall& call) {
    // Read whole so a malformed request is answered as such, not refused.
    auto request = ipc::json_arg<lm::LocalVideoGenerationRequest>(call, "request");
    if (!request) co_return generate_argument_failure(request.error());
    auto session = ipc::session_arg(call, "session");
    if (!session) co_return generate_argument_failure(session.error());
    auto client = ipc::state_arg<server::TavikServerClient>(call, "serverClient");
    if (!client) co_return generate_argument_failure(client.error());
    auto state = ipc::state_arg<lm::LocalVideoState>(call, "state");
    if (!state) co_return generate_argument_failure(state.error());
    auto allowed = co_await lm::library_support::require();
    if (!allowed) co_return ipc::message_failure(allowed.error());
    co_return ipc::message_failure(kExecutionNotYet);
}

}  // namespace

Result<void> register_local_video_generate_commands(ipc::CommandDispatcher& dispatcher) {
    using Body = runtime::Task<ipc::Answer> (*)(const ipc::IpcCall&);
    const std::pair<std::string_view, Body> bodies[] = {
        {"local_video_get_generation_configuration", &get_generation_configuration},
        {"local_video_inspect_reference_media", &inspect_reference_media},
        {"local_video_create_task", &create_task},
    };
    for (const auto& [name, body] : bodies) {
        if (auto ok = ipc::register_async_handler(dispatcher, name, body); !ok) return ok;
    }
    return {};
}

}  // namespace tavik::commands::local_video_generate
