#include "local_models/download_preparation.hpp"

#include <fmt/format.h>

#include "local_models/local_model_library.hpp"
#include "utils/text.hpp"

namespace tavik::local_models::download_preparation {

namespace fs = std::filesystem;
using preparation::DeviceCheck;
using preparation::PreparationPhase;

namespace {

std::expected<void, std::string> publish(preparation::PreparationOperation& operation,
                                         const preparation::ModelPreparationSnapshot& snapshot) {
    if (!operation.update(snapshot)) {
        return std::unexpected(std::string(preparation::message(preparation::PreparationError::Unavailable)));
    }
    return {};
}

// Whether this device can run the model; never here.
bool device_supports_local_execution() { return false; }

}  // namespace

runtime::Task<std::expected<void, std::string>> download_after_preflight(
    std::vector<Artifact> artifacts, std::vector<VerifiedModelAsset>& verified,
    preparation::ModelPreparationSnapshot& snapshot, fs::path download_folder,
    preparation::PreparationOperation& operation, download::DownloadRoute route) {
    if (!snapshot.unavailable_roots.empty() && snapshot.missing_bytes > 0) {
        co_return std::unexpected(std::string(kUnavailableRoots));
    }
    if (snapshot.required_download_bytes > 0) {
        if (!snapshot.available_bytes) co_return std::unexpected(std::string(kNoFreeSpace));
        if (*snapshot.available_bytes < snapshot.required_download_bytes) {
            co_return std::unexpected(fmt::format("insufficient download space: {} bytes needed, {} bytes available",
                                                  snapshot.required_download_bytes, *snapshot.available_bytes));
        }
    }
    if (snapshot.missing_bytes > 0 && !device_supports_local_execution()) {
        snapshot.device_check = DeviceCheck::Unsupported;
        snapshot.received_bytes = 0;
        snapshot.transfer_bytes = 0;
        co_return std::unexpected(std::string(local_model_library::kExecutionUnsupported));
    }

    const download::CancelFlag cancel = operation.cancel_flag();
    for (auto& [artifact_id, spec] : artifacts) {
        if (cancel && cancel->load(std::memory_order_acquire)) co_return std::unexpected(std::string(kPreparationCancelled));
        snapshot.phase = PreparationPhase::Verifying;
        snapshot.received_bytes = 0;
        snapshot.transfer_bytes = 0;
        snapshot.active_artifact_id = artifact_id;
        if (auto ok = publish(operation, snapshot); !ok) co_return ok;

        auto quarantine = download::quarantine_invalid_managed_artifact(download_folder, spec, cancel);
        if (auto ok = co_await std::move(quarantine); !ok) co_return ok;
        snapshot.phase = PreparationPhase::Downloading;
        if (auto ok = publish(operation, snapshot); !ok) co_return ok;

        // Progress is shown as it comes; a failed update does not stop the transfer.
        download::ProgressSink progress = [&snapshot, &operation](std::string_view phase, std::uint64_t received,
                                                                  std::uint64_t transfer) {
            preparation::ModelPreparationSnapshot shown = snapshot;
            shown.phase = phase == "verifying" ? PreparationPhase::Verifying : PreparationPhase::Downloading;
            shown.received_bytes = received;
            shown.transfer_bytes = transfer;
            (void)operation.update(std::move(shown));
        };
        auto transfer = download::download_artifact_with_progress(download_folder, spec, cancel, progress, route);
        auto published = co_await std::move(transfer);
        if (!published) co_return std::unexpected(published.error());

        verified.push_back(VerifiedModelAsset{artifact_id, *published, utils::ascii_lower(spec.sha256), spec.size_bytes});
        snapshot.apply_verified(verified);
        if (auto ok = publish(operation, snapshot); !ok) co_return ok;
    }
    snapshot.required_download_bytes = 0;
    co_return std::expected<void, std::string>{};
}

}  // namespace tavik::local_models::download_preparation
