#include "commands/local_model_library.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "commands/local_model_library_catalog.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "ipc/dispatch.hpp"
#include "local_models/catalog_fetch.hpp"
#include "local_models/library_support.hpp"
#include "local_models/local_model_library.hpp"
#include "local_models/local_model_library_remove.hpp"
#include "local_models/local_video_state.hpp"
#include "local_models/model_storage.hpp"
#include "local_models/package_catalog.hpp"
#include "local_models/package_validation.hpp"
#include "runtime/runtime.hpp"
#include "server/client.hpp"
#include "server/http_client.hpp"
#include "state/managed.hpp"
#include "utils/hash.hpp"

namespace tavik::commands::local_model_library {

namespace {

namespace fs = std::filesystem;
namespace lm = local_models;
namespace library = local_models::local_model_library;
namespace catalog_io = local_model_library_catalog;
using Failed = std::unexpected<std::string>;

constexpr std::string_view kStateUnavailable = "Library state unavailable";
constexpr std::string_view kChooseModelFolder = "Choose an existing absolute model folder";
constexpr std::string_view kOtherModel = "Package belongs to another model";
constexpr std::string_view kNoInstallation = "Installation not found";
constexpr std::string_view kFinishInstalling = "Finish installing this version before activating it";

ipc::Answer argument_failure(const ipc::ArgFailure& failure) { return ipc::message_failure(failure.message); }

// The managed states the library commands stand on, read before any step.
struct LibraryInputs {
    std::shared_ptr<lm::LocalVideoState> state;
    std::shared_ptr<server::TavikServerClient> client;
};

ipc::ArgResult<LibraryInputs> library_inputs(const ipc::IpcCall& call) {
    auto state = ipc::state_arg<lm::LocalVideoState>(call, "state");
    if (!state) return std::unexpected(std::move(state.error()));
    auto client = ipc::state_arg<server::TavikServerClient>(call, "serverClient");
    if (!client) return std::unexpected(std::move(client.error()));
    return LibraryInputs{std::move(*state), std::move(*client)};
}

// The server base URL with every trailing "/" removed.
runtime::Task<std::string> library_base_url(std::shared_ptr<server::TavikServerClient> client) {
    auto config = co_await client->config_snapshot();
    co_return lm::server_base(config.base_url);
}

runtime::Task<ipc::Answer> answer_snapshot(const LibraryInputs& inputs) {
    auto opened = library::store();
    if (!opened) co_return ipc::message_failure(opened.error());
    auto base = co_await library_base_url(inputs.client);
    co_return ipc::to_answer(library::read_snapshot(*opened, *inputs.state->library(), base));
}

runtime::Task<ipc::Answer> snapshot(const ipc::IpcCall& call) {
    auto inputs = library_inputs(call);
    if (!inputs) co_return argument_failure(inputs.error());
    co_await lm::library_support::check();
    auto library_state = inputs->state->library();
    auto begun = library_state->begin_cleanup(false);
    if (!begun) co_return ipc::message_failure(kStateUnavailable);
    // Only the first snapshot of the process starts one; it is not awaited.
    if (*begun) runtime::spawn(library::run_cleanup(library_state));
    co_return co_await answer_snapshot(*inputs);
}

runtime::Task<ipc::Answer> retry_cleanup(const ipc::IpcCall& call) {
    auto inputs = library_inputs(call);
    if (!inputs) co_return argument_failure(inputs.error());
    co_await lm::library_support::check();
    auto library_state = inputs->state->library();
    auto begun = library_state->begin_cleanup(true);
    if (!begun) co_return ipc::message_failure(kStateUnavailable);
    // A cleanup already running is not waited for: the page asks again.
    if (*begun) co_await library::run_cleanup(library_state);
    co_return co_await answer_snapshot(*inputs);
}

runtime::Task<ipc::Answer> catalog_presentation(const ipc::IpcCall& call) {
    auto client = ipc::state_arg<server::TavikServerClient>(call, "serverClient");
    if (!client) co_return argument_failure(client.error());
    auto base = co_await library_base_url(*client);
    auto catalog = co_await catalog_io::fetch_catalog(std::move(base));
    if (!catalog) co_return ipc::message_failure(catalog.error());
    auto text = catalog_io::presentation_text(catalog_io::presentation(*catalog));
    if (!text) co_return ipc::message_failure(text.error());
    co_return ipc::value_answer(ipc::JsonText{std::move(*text)});
}

runtime::Task<ipc::Answer> refresh(const ipc::IpcCall& call) {
    auto inputs = library_inputs(call);
    if (!inputs) co_return argument_failure(inputs.error());
    co_await lm::library_support::check();
    auto base = co_await library_base_url(inputs->client);
    auto catalog = co_await catalog_io::fetch_catalog(base);
    if (!catalog) co_return ipc::message_failure(catalog.error());
    auto opened = library::store();
    if (!opened) co_return ipc::message_failure(opened.error());
    auto filled = co_await catalog_io::refresh_store(*opened, *catalog, base);
    if (!filled) co_return ipc::message_failure(filled.error());
    co_return ipc::to_answer(library::read_snapshot(*opened, *inputs->state->library(), base));
}

runtime::Task<ipc::Answer> register_package(const ipc::IpcCall& call) {
    auto argument = ipc::json_arg<std::string>(call, "packageJson");
    if (!argument) co_return argument_failure(argument.error());
    auto inputs = library_inputs(call);
    if (!inputs) co_return argument_failure(inputs.error());
    co_await lm::library_support::check();
    auto bytes = catalog_io::custom_package_bytes(*argument);
    if (!bytes) co_return ipc::message_failure(bytes.error());
    auto package = lm::parse_package(*bytes, server::kAppVersion);
    if (!package) co_return ipc::message_failure(package.error());
    if (auto executable = lm::validate_executable_package(*package); !executable) {
        co_return ipc::message_failure(executable.error());
    }
    const std::string digest = utils::sha256_hex(*bytes);
    auto opened = library::store();
    if (!opened) co_return ipc::message_failure(opened.error());
    if (auto staged = opened->stage(*bytes, digest, bytes->size()); !staged) {
        co_return ipc::message_failure(staged.error());
    }
    co_return co_await answer_snapshot(*inputs);
}

// ---- install ------------------------------------------------------------

// What the install task hands the installation: the model's catalogue
// entry, the folder for its files and the operation's cancel flag. No
// installation runs on this platform, so the operation ends at once.
struct InstallRequest {
    platform::AppHandle* app = nullptr;
    std::string base_url;
    lm::CatalogModel entry;
    std::optional<std::string> root;
    lm::CancelFlag cancel;
    std::string model_id;
};

runtime::Task<void> install_in_background(InstallRequest request) {
    auto state = request.app ? request.app->managed().get<lm::LocalVideoState>() : nullptr;
    if (state) library::finish_install(*state->library(), request.model_id);
    co_return;
}

runtime::Task<ipc::Answer> install(const ipc::IpcCall& call) {
    auto model_id = ipc::json_arg<std::string>(call, "modelId");
    if (!model_id) co_return argument_failure(model_id.error());
    auto root = ipc::optional_json_arg<std::string>(call, "root");
    if (!root) co_return argument_failure(root.error());
    auto inputs = library_inputs(call);
    if (!inputs) co_return argument_failure(inputs.error());

    auto allowed = co_await lm::library_support::require();
    if (!allowed) co_return ipc::message_failure(allowed.error());
    auto base = co_await library_base_url(inputs->client);
    auto opened = library::store();
    if (!opened) co_return ipc::message_failure(opened.error());
    auto library_state = inputs->state->library();
    auto first = library::read_snapshot(*opened, *library_state, base);
    if (!first) co_return ipc::message_failure(first.error());
    auto entry = catalog_io::install_entry(*opened, *first, *model_id);
    if (!entry) co_return ipc::message_failure(entry.error());
    if (*root) {
        std::error_code error;
        const fs::path folder(**root);
        if (!folder.is_absolute() || !fs::is_directory(folder, error)) {
            co_return ipc::message_failure(kChooseModelFolder);
        }
    }
    const lm::Installation* installed = catalog_io::installation_of(*first, *model_id);
    const bool update = installed != nullptr && installed->active_digest.has_value();
    auto cancel = library_state->begin(*model_id, update);
    if (!cancel) co_return ipc::message_failure(cancel.error());
    runtime::spawn(install_in_background(
        InstallRequest{call.app, base, std::move(*entry), std::move(*root), std::move(*cancel), *model_id}));
    co_return ipc::to_answer(library::read_snapshot(*opened, *library_state, base));
}

// ---- activate, configure, uninstall -------------------------------------

runtime::Task<ipc::Answer> activate(const ipc::IpcCall& call) {
    auto model_id = ipc::json_arg<std::string>(call, "modelId");
    if (!model_id) co_return argument_failure(model_id.error());
    auto digest = ipc::json_arg<std::string>(call, "digest");
    if (!digest) co_return argument_failure(digest.error());
    auto state = ipc::state_arg<lm::LocalVideoState>(call, "state");
    if (!state) co_return argument_failure(state.error());

    auto opened = library::store();
    if (!opened) co_return ipc::message_failure(opened.error());
    auto package = opened->read_package(*digest);
    if (!package) co_return ipc::message_failure(package.error());
    if (package->id != *model_id) co_return ipc::message_failure(kOtherModel);
    auto installations = opened->list();
    if (!installations) co_return ipc::message_failure(installations.error());
    const auto found = std::find_if(installations->begin(), installations->end(),
                                    [&](const lm::Installation& i) { return i.model_id == *model_id; });
    if (found == installations->end()) co_return ipc::message_failure(kNoInstallation);
    // A pending package has not finished installing; only the active one
    // and the ones it replaced can become active.
    const auto& previous = found->previous_digests;
    const bool known = found->active_digest == *digest ||
                       std::find(previous.begin(), previous.end(), *digest) != previous.end();
    if (!known) co_return ipc::message_failure(kFinishInstalling);
    if (auto executable = lm::validate_executable_package(*package); !executable) {
        co_return ipc::message_failure(executable.error());
    }
    const lm::PackageStore& store = *opened;
    auto switched = (*state)->library()->remove(*model_id, [&]() -> lm::StateResult {
        auto activated = store.activate_inner(*model_id, *digest, std::nullopt);
        if (!activated) return Failed(std::move(activated.error()));
        return {};
    });
    co_return ipc::to_answer(switched);
}

ipc::Answer save_configuration(const ipc::IpcCall& call) {
    library::SaveConfiguration request;
    auto model_id = ipc::json_arg<std::string>(call, "modelId");
    if (!model_id) return argument_failure(model_id.error());
    auto configuration_id = ipc::optional_json_arg<std::string>(call, "configurationId");
    if (!configuration_id) return argument_failure(configuration_id.error());
    auto expected_revision = ipc::optional_json_arg<std::uint64_t>(call, "expectedRevision");
    if (!expected_revision) return argument_failure(expected_revision.error());
    auto recipe_id = ipc::json_arg<std::string>(call, "recipeId");
    if (!recipe_id) return argument_failure(recipe_id.error());
    auto base_digest = ipc::json_arg<std::string>(call, "baseDigest");
    if (!base_digest) return argument_failure(base_digest.error());
    auto name = ipc::json_arg<std::string>(call, "name");
    if (!name) return argument_failure(name.error());
    auto defaults = ipc::json_arg<lm::RecipeDefaults>(call, "defaults");
    if (!defaults) return argument_failure(defaults.error());
    request.model_id = std::move(*model_id);
    request.configuration_id = std::move(*configuration_id);
    request.expected_revision = *expected_revision;
    request.recipe_id = std::move(*recipe_id);
    request.base_digest = std::move(*base_digest);
    request.name = std::move(*name);
    request.defaults = std::move(*defaults);
    return ipc::to_answer(library::local_model_library_save_configuration(request));
}

// The whole uninstall, on a blocking thread: it waits for the asset
// lifecycle lock and may touch many files.
lm::StateResult uninstall_blocking(const std::shared_ptr<lm::LibraryState>& library_state, const std::string& model_id,
                                   bool remove_files) {
    return library_state->uninstall(model_id, [&]() -> lm::StateResult {
        auto data = lm::model_storage::data_directory();
        if (!data) return Failed(std::move(data.error()));
        auto opened = lm::PackageStore::open(*data, server::kAppVersion);
        if (!opened) return Failed(std::move(opened.error()));
        return lm::local_model_library_remove::uninstall(*opened, *data, model_id, remove_files);
    });
}

runtime::Task<ipc::Answer> uninstall(const ipc::IpcCall& call) {
    auto model_id = ipc::json_arg<std::string>(call, "modelId");
    if (!model_id) co_return argument_failure(model_id.error());
    auto remove_files = ipc::json_arg<bool>(call, "removeFiles");
    if (!remove_files) co_return argument_failure(remove_files.error());
    auto state = ipc::state_arg<lm::LocalVideoState>(call, "state");
    if (!state) co_return argument_failure(state.error());
    auto work = [library_state = (*state)->library(), id = std::move(*model_id), files = *remove_files] {
        return uninstall_blocking(library_state, id, files);
    };
    lm::StateResult outcome;
    try {
        outcome = co_await runtime::spawn_blocking(std::move(work));
    } catch (const std::exception& stopped) {
        outcome = Failed(std::string(stopped.what()));
    }
    co_return ipc::to_answer(outcome);
}

ipc::Answer remove_configuration(const ipc::IpcCall& call) {
    auto id = ipc::json_arg<std::string>(call, "configurationId");
    if (!id) return argument_failure(id.error());
    return ipc::to_answer(library::local_model_library_remove_configuration(*id));
}

ipc::Answer cancel(const ipc::IpcCall& call) {
    auto state = ipc::state_arg<lm::LocalVideoState>(call, "state");
    if (!state) return argument_failure(state.error());
    auto model = ipc::json_arg<std::string>(call, "modelId");
    if (!model) return argument_failure(model.error());
    return ipc::to_answer((*state)->library()->cancel(*model));
}

}  // namespace

Result<void> register_local_model_library_commands(ipc::CommandDispatcher& dispatcher) {
    using SyncBody = ipc::Answer (*)(const ipc::IpcCall&);
    using AsyncBody = runtime::Task<ipc::Answer> (*)(const ipc::IpcCall&);
    const std::pair<std::string_view, SyncBody> sync_bodies[] = {
        {"local_model_library_save_configuration", &save_configuration},
        {"local_model_library_remove_configuration", &remove_configuration},
        {"local_model_library_cancel", &cancel},
    };
    for (const auto& [name, body] : sync_bodies) {
        if (auto ok = dispatcher.register_handler(name, body); !ok) return ok;
    }
    const std::pair<std::string_view, AsyncBody> async_bodies[] = {
        {"local_model_library_snapshot", &snapshot},
        {"local_model_catalog_presentation", &catalog_presentation},
        {"local_model_library_refresh", &refresh},
        {"local_model_library_register_package", &register_package},
        {"local_model_library_install", &install},
        {"local_model_library_activate", &activate},
        {"local_model_library_uninstall", &uninstall},
        {"local_model_library_retry_cleanup", &retry_cleanup},
    };
    for (const auto& [name, body] : async_bodies) {
        if (auto ok = ipc::register_async_handler(dispatcher, name, body); !ok) return ok;
    }
    return {};
}

}  // namespace tavik::commands::local_model_library
