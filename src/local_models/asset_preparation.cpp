#include "local_models/asset_preparation.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "local_models/discovery.hpp"
#include "local_models/disk_space.hpp"
#include "local_models/download_preparation.hpp"
#include "local_models/inventory.hpp"
#include "local_models/locations.hpp"
#include "local_models/model_roots.hpp"
#include "local_models/model_storage.hpp"

namespace tavik::local_models::asset_preparation {

namespace fs = std::filesystem;
using preparation::ModelPreparationSnapshot;
using preparation::PreparationError;

namespace {

std::unexpected<std::string> refuse(std::string_view message) { return std::unexpected(std::string(message)); }

std::vector<std::string> texts(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const fs::path& p : paths) out.push_back(p.string());
    return out;
}

std::expected<void, std::string> publish(preparation::PreparationOperation& operation,
                                         const ModelPreparationSnapshot& snapshot) {
    if (!operation.update(snapshot)) return refuse(preparation::message(PreparationError::Unavailable));
    return {};
}

struct Folders {
    std::vector<fs::path> searched;
    bool download_usable = false;
};

// Steps 2 to 5 of a run, all file work: the chosen download folder, the
// folders sorted out, the settings saved.
std::expected<Folders, std::string> resolve_and_save(const std::optional<fs::path>& destination_parent,
                                                  const fs::path& data_folder, ModelPreparationSnapshot& snapshot,
                                                  const std::atomic<bool>& cancel) {
    const fs::path default_managed = model_storage::default_managed_directory(data_folder);
    if (destination_parent) {
        const model_storage::ModelStorageConfig settings{1, snapshot.roots, snapshot.managed_directory};
        auto chosen = model_storage::select_destination(*destination_parent, default_managed, settings);
        if (!chosen) return std::unexpected(chosen.error());
        snapshot.roots = chosen->roots;
        snapshot.managed_directory = chosen->managed_directory;
    }
    auto resolved = model_roots::resolve_model_roots(snapshot.roots, snapshot.managed_directory, default_managed, cancel);
    if (!resolved) return std::unexpected(resolved.error());
    snapshot.roots = texts(resolved->all);
    snapshot.unavailable_roots = texts(resolved->unavailable);
    const bool usable = std::find(resolved->unavailable.begin(), resolved->unavailable.end(),
                                  fs::path(snapshot.managed_directory)) == resolved->unavailable.end();
    if (usable) {
        std::error_code ec;
        const fs::path canonical = fs::canonical(snapshot.managed_directory, ec);
        if (ec) return refuse(ec.message());
        snapshot.managed_directory = canonical.string();
    }
    const model_storage::ModelStorageConfig saved{1, snapshot.roots, snapshot.managed_directory};
    if (auto written = model_storage::write_config_blocking(data_folder, saved); !written) {
        return std::unexpected(written.error());
    }
    return Folders{std::move(resolved->available), usable};
}

// Steps 7 to 10 on the blocking pool: the files found, what is left to
// fetch and the room for it.
std::expected<std::vector<VerifiedModelAsset>, std::string> inspect_and_count(const Folders& folders,
                                                                             ModelPreparationSnapshot& snapshot,
                                                                             const download::CancelFlag& cancel) {
    auto found = inspect_assets(discovery::discoverer(folders.searched), catalog::builtin_artifacts(), *cancel);
    if (!found) return std::unexpected(found.error().text);
    snapshot.apply_verified(*found);
    std::vector<ArtifactDownloadSpec> specs;
    for (const preparation::PreparedComponent& component : snapshot.components) {
        if (component.path) continue;
        auto spec = catalog::h3_download_spec(component.artifact_id);
        if (!spec) return refuse(kUnsupportedArtifact);
        specs.push_back(std::move(*spec));
    }
    if (folders.download_usable) {
        auto remaining = download::remaining_download_bytes(snapshot.managed_directory, specs, cancel);
        if (!remaining) return std::unexpected(remaining.error());
        snapshot.required_download_bytes = *remaining;
        auto free = disk_space::available_bytes(snapshot.managed_directory);
        snapshot.available_bytes = free ? std::optional<std::uint64_t>(*free) : std::nullopt;
    } else {
        snapshot.required_download_bytes = snapshot.missing_bytes;
        snapshot.available_bytes = std::nullopt;
    }
    return std::move(*found);
}

}  // namespace

runtime::Task<std::expected<void, std::string>> prepare_files(std::optional<fs::path> destination_parent,
                                                              fs::path data_folder,
                                                              preparation::PreparationOperation& operation,
                                                              ModelPreparationSnapshot& snapshot, bool download_missing,
                                                              download::DownloadRoute route) {
    const download::CancelFlag cancel = operation.cancel_flag();
    auto resolving = [&] { return resolve_and_save(destination_parent, data_folder, snapshot, *cancel); };
    auto folders = co_await runtime::spawn_blocking(std::move(resolving));
    if (!folders) co_return std::unexpected(folders.error());

    snapshot.phase = preparation::PreparationPhase::Inspecting;
    if (auto ok = publish(operation, snapshot); !ok) co_return ok;
    std::expected<std::vector<VerifiedModelAsset>, std::string> verified;
    {
        // The state stays busy until the worker has let go of the folders.
        auto lease = operation.blocking_lease();
        if (!lease) co_return refuse(preparation::message(lease.error()));
        auto inspecting = [&] { return inspect_and_count(*folders, snapshot, cancel); };
        verified = co_await runtime::spawn_blocking(std::move(inspecting));
    }
    if (!verified) co_return std::unexpected(verified.error());
    if (auto ok = publish(operation, snapshot); !ok) co_return ok;
    if (!download_missing) co_return std::expected<void, std::string>{};

    std::vector<download_preparation::Artifact> missing;
    for (const preparation::PreparedComponent& component : snapshot.components) {
        if (component.path) continue;
        auto spec = catalog::h3_download_spec(component.artifact_id);
        if (spec) missing.emplace_back(component.artifact_id, std::move(*spec));
    }
    auto downloading = download_preparation::download_after_preflight(std::move(missing), *verified, snapshot,
                                                                      snapshot.managed_directory, operation, route);
    co_return co_await std::move(downloading);
}

runtime::Task<std::expected<ModelPreparationSnapshot, std::string>> run_preparation(
    std::optional<fs::path> destination_parent, fs::path data_folder, preparation::PreparationOperation operation,
    ModelPreparationSnapshot snapshot, bool download_missing, download::DownloadRoute route) {
    auto running = prepare_files(std::move(destination_parent), std::move(data_folder), operation, snapshot,
                                 download_missing, std::move(route));
    auto outcome = co_await std::move(running);
    if (outcome) {
        snapshot.phase = snapshot.files_ready_phase();
        snapshot.received_bytes = 0;
        snapshot.transfer_bytes = 0;
        snapshot.active_artifact_id.reset();
        snapshot.error.reset();
    } else {
        snapshot.phase = preparation::PreparationPhase::Failed;
        snapshot.error = outcome.error();
    }
    auto stored = operation.finish(std::move(snapshot));
    if (!stored) co_return refuse(preparation::message(stored.error()));
    co_return std::move(*stored);
}

std::expected<ModelPreparationSnapshot, std::string> initial_snapshot() {
    auto data = model_storage::data_directory();
    if (!data) return std::unexpected(data.error());
    const fs::path default_managed = model_storage::default_managed_directory(*data);
    std::error_code ec;
    fs::create_directories(default_managed, ec);
    if (ec) return refuse(ec.message());
    auto settings = model_storage::load_config_blocking(*data);
    if (!settings) return std::unexpected(settings.error());
    if (*settings) {
        return ModelPreparationSnapshot::new_for_operation((*settings)->roots, (*settings)->managed_directory,
                                                           LocalVideoOperation::Generate);
    }
    std::vector<std::string> roots;
    std::optional<std::string> error;
    auto config = locations::comfy_desktop_config_path();
    auto detected = config ? locations::comfy_desktop_model_root(*config)
                           : std::expected<std::optional<fs::path>, std::string>(std::unexpected(config.error()));
    if (detected && *detected) roots.push_back((*detected)->string());
    if (!detected) error = detected.error();
    auto snapshot =
        ModelPreparationSnapshot::new_for_operation(std::move(roots), default_managed.string(), LocalVideoOperation::Generate);
    snapshot.error = std::move(error);
    return snapshot;
}

}  // namespace tavik::local_models::asset_preparation
