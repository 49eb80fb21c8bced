#include "local_models/local_model_library.hpp"

#include <algorithm>
#include <exception>

#include "local_models/library_support.hpp"
#include "local_models/local_model_library_remove.hpp"
#include "local_models/model_storage.hpp"
#include "server/http_client.hpp"

namespace tavik::local_models::local_model_library {

namespace {

std::unexpected<std::string> fail(std::string_view message) { return std::unexpected(std::string(message)); }

}  // namespace

std::expected<PackageStore, std::string> store() {
    auto data = model_storage::data_directory();
    if (!data) return std::unexpected(data.error());
    return PackageStore::open(*data, server::kAppVersion);
}

std::expected<LibrarySnapshot, std::string> read_snapshot(const PackageStore& store, LibraryState& state,
                                                          std::string_view origin) {
    const LibrarySupport support = library_support::current();
    auto operations = state.snapshot();
    if (!operations) return std::unexpected(operations.error());
    auto maintenance = state.maintenance_error();
    if (!maintenance) return std::unexpected(maintenance.error());
    return library_snapshot::read(store, origin, support, std::move(*operations), std::move(*maintenance));
}

std::expected<void, std::string> local_model_library_save_configuration(const SaveConfiguration& request) {
    auto opened = store();
    if (!opened) return std::unexpected(opened.error());
    if (!request.configuration_id) {
        auto cloned = opened->clone_configuration_inner(request.model_id, request.base_digest, request.recipe_id,
                                                        request.name, request.defaults);
        if (!cloned) return std::unexpected(cloned.error());
        return {};
    }
    auto registry = opened->snapshot();
    if (!registry) return std::unexpected(registry.error());
    const auto& configurations = registry->configurations;
    const auto found = std::find_if(configurations.begin(), configurations.end(),
                                    [&](const Configuration& c) { return c.id == *request.configuration_id; });
    if (found == configurations.end()) return fail(kConfigurationNotFound);
    if (found->model_id != request.model_id || found->recipe_id != request.recipe_id ||
        found->base_package_digest != request.base_digest) {
        return fail(kRecipeCannotBeReplaced);
    }
    if (!request.expected_revision) return fail(kRevisionRequired);
    auto updated = opened->update_configuration(*request.configuration_id, *request.expected_revision, request.name,
                                                request.defaults);
    if (!updated) return std::unexpected(updated.error());
    return {};
}

std::expected<void, std::string> local_model_library_remove_configuration(std::string_view configuration_id) {
    auto opened = store();
    if (!opened) return std::unexpected(opened.error());
    return opened->remove_configuration(configuration_id);
}

namespace {

std::expected<void, std::string> cleanup_now() {
    auto data = model_storage::data_directory();
    if (!data) return std::unexpected(data.error());
    auto opened = PackageStore::open(*data, server::kAppVersion);
    if (!opened) return std::unexpected(opened.error());
    return local_model_library_remove::resume_cleanup(*opened, *data);
}

}  // namespace

runtime::Task<void> run_cleanup(std::shared_ptr<LibraryState> state) {
    std::optional<std::string> error;
    try {
        auto work = [] { return cleanup_now(); };
        auto outcome = co_await runtime::spawn_blocking(std::move(work));
        if (!outcome) error = std::move(outcome.error());
    } catch (const std::exception& stopped) {
        error = std::string(kCleanupWorkerStopped) + stopped.what();
    }
    state->finish_cleanup(std::move(error));
}

void finish_install(LibraryState& state, std::string_view model_id) {
    state.finish(model_id, std::string(kExecutionUnsupported));
}

}  // namespace tavik::local_models::local_model_library
