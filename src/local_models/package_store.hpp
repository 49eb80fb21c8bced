#pragma once
// The package store: the local model library on disk. In the library
// folder (`local-video` in the user's data folder), the folder `library`
// holds `registry.json` (the installations, configurations and cleanup
// queue), `catalog.json` (the last catalogue fetched, with its origin) and
// `packages/<digest>.json`, the exact bytes of every accepted manifest,
// named by their SHA-256 and never rewritten.
//
// A store value holds no open file and no state; every operation takes the
// one process-wide store lock for its whole length, re-checks the folders,
// and reads and validates the registry afresh. Every change is one
// transaction: read and validate, change in memory, validate again, write
// atomically. A change that fails writes nothing, so the registry on disk
// always satisfies validate_registry as long as only the store writes it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "local_models/library_registry.hpp"
#include "local_models/package_schema.hpp"
#include "local_models/store_files.hpp"

namespace tavik::local_models {

class PackageStore {
public:
    // The store on `library_folder` (absolute, no `..`), checked by reading
    // its registry once.
    static StoreResult<PackageStore> open(const std::filesystem::path& library_folder, std::string_view app_version);

    const std::filesystem::path& root() const { return root_; }
    const std::string& app_version() const { return app_version_; }

    // ---- manifests and the catalogue cache --------------------------------
    StoreResult<ModelPackage> read_package(std::string_view digest) const;
    // Verifies size and digest, then stores the bytes unless a copy is
    // already there (which is re-verified instead).
    StoreResult<ModelPackage> cache_package(std::string_view bytes, std::string_view digest,
                                            std::uint64_t expected_size) const;
    // None when no catalogue is cached.
    StoreResult<std::optional<nlohmann::json>> read_catalog() const;
    // Compact, every object's keys in byte order.
    StoreResult<void> write_catalog(const nlohmann::json& envelope) const;

    // ---- the registry -----------------------------------------------------
    StoreResult<LibraryRegistry> snapshot() const;
    StoreResult<std::vector<Installation>> list() const;
    StoreResult<std::vector<LibraryArtifact>> pending_cleanup() const;
    StoreResult<Installation> stage(std::string_view bytes, std::string_view digest, std::uint64_t expected_size) const;
    StoreResult<Installation> activate_inner(std::string_view model_id, std::string_view digest,
                                             const std::optional<std::vector<LibraryArtifact>>& artifacts) const;
    StoreResult<Configuration> update_configuration(std::string_view configuration_id, std::uint64_t expected_revision,
                                                    std::string name, RecipeDefaults defaults) const;
    StoreResult<Configuration> clone_configuration_inner(std::string_view model_id, std::string_view digest,
                                                         std::string_view recipe_id, std::string name,
                                                         std::optional<RecipeDefaults> defaults) const;
    StoreResult<void> remove_configuration(std::string_view configuration_id) const;
    StoreResult<Installation> uninstall_with_cleanup(std::string_view model_id, bool queue_cleanup) const;
    StoreResult<void> finish_cleanup(std::string_view path) const;

    // Under the store lock (the operations above take it).
    StoreResult<void> validate_registry(const LibraryRegistry& registry) const;
    StoreResult<ModelPackage> load_package(std::string_view digest) const;

private:
    PackageStore(std::filesystem::path library_folder, std::string app_version);

    StoreResult<void> cache_verified_bytes(std::string_view bytes, std::string_view digest) const;
    StoreResult<LibraryRegistry> read_registry_locked() const;
    template <class R, class Change>
    StoreResult<R> transaction(Change&& change) const;

    std::filesystem::path library_folder_;
    std::filesystem::path root_;  // library_folder_/library
    std::string app_version_;
};

// The bytes have the expected size (at most 4 MiB) and digest; then parsed.
StoreResult<ModelPackage> verify_package_bytes(std::string_view app_version, std::string_view bytes,
                                               std::string_view digest, std::uint64_t expected_size);
// {origin: 1 to 8,192 bytes of text, catalog: an object}, nothing else.
StoreResult<void> validate_catalog_envelope(const nlohmann::json& envelope);
StoreResult<void> validate_configuration(const Configuration& configuration, const ModelPackage& package);
StoreResult<void> validate_artifacts(const std::vector<LibraryArtifact>& artifacts,
                                     const std::vector<PackageArtifact>& package_artifacts);

}  // namespace tavik::local_models
