#pragma once
// The download step of a model preparation: the free-space and device
// checks, then each missing file quarantined if a bad copy is in the way,
// downloaded and added to the verified files, with the preparation's
// snapshot published along the way.
//
// This platform cannot run local models, so whenever anything is missing
// the device check fails before any transfer; the loop below runs only with
// nothing to fetch until a platform passes that check.

#include <expected>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "local_models/artifact_download.hpp"
#include "local_models/inventory.hpp"
#include "local_models/preparation.hpp"

namespace tavik::local_models::download_preparation {

inline constexpr std::string_view kUnavailableRoots =
    "Reconnect or remove unavailable model folders before downloading missing files";
inline constexpr std::string_view kNoFreeSpace = "Cannot check free space in the download folder";
inline constexpr std::string_view kPreparationCancelled = "Model preparation cancelled";

using Artifact = std::pair<std::string, ArtifactDownloadSpec>;

runtime::Task<std::expected<void, std::string>> download_after_preflight(
    std::vector<Artifact> artifacts, std::vector<VerifiedModelAsset>& verified,
    preparation::ModelPreparationSnapshot& snapshot, std::filesystem::path download_folder, preparation::PreparationOperation& operation,
    download::DownloadRoute route = {});

}  // namespace tavik::local_models::download_preparation
