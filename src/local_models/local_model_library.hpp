#pragma once
// The work behind the local model library's commands: opening the package
// store in the library's data folder, the snapshot the page draws from,
// saving and removing named configurations, the background cleanup, and
// the end of an installation. Local model execution is not available on
// this platform, so every installation ends with the fixed message below.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "local_models/library_snapshot.hpp"
#include "local_models/library_state.hpp"
#include "local_models/package_store.hpp"
#include "runtime/runtime.hpp"

namespace tavik::local_models::local_model_library {

inline constexpr std::string_view kConfigurationNotFound = "Configuration not found";
inline constexpr std::string_view kRecipeCannotBeReplaced = "Configuration recipe cannot be replaced; clone it instead";
inline constexpr std::string_view kRevisionRequired = "Configuration revision required";
inline constexpr std::string_view kExecutionUnsupported = "Local model execution is not supported on this platform";
inline constexpr std::string_view kCleanupWorkerStopped = "Local model cleanup worker stopped: ";

// The package store of the library's data folder.
std::expected<PackageStore, std::string> store();

std::expected<LibrarySnapshot, std::string> read_snapshot(const PackageStore& store, LibraryState& state,
                                                          std::string_view origin);

struct SaveConfiguration {
    std::string model_id;
    std::optional<std::string> configuration_id;  // none: a new configuration
    std::optional<std::uint64_t> expected_revision;
    std::string recipe_id;
    std::string base_digest;
    std::string name;
    RecipeDefaults defaults;
};
// Updates the named configuration's name and defaults, or clones a new one.
std::expected<void, std::string> local_model_library_save_configuration(const SaveConfiguration& request);
std::expected<void, std::string> local_model_library_remove_configuration(std::string_view configuration_id);

// Runs a cleanup pass on the blocking pool and records its outcome as the
// library's maintenance error (none after a success). Started after the
// caller marked the cleanup as begun in `state`.
runtime::Task<void> run_cleanup(std::shared_ptr<LibraryState> state);

// What the install worker does here: ends the model's operation with
// kExecutionUnsupported.
void finish_install(LibraryState& state, std::string_view model_id);

}  // namespace tavik::local_models::local_model_library
