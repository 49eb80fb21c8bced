#pragma once
// One preparation of the built-in model: resolve and save the model
// folders, look for the model's files in them, count what is missing and
// whether it fits, and, when asked, download it. Also the snapshot the page
// sees before any preparation ran.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "local_models/artifact_download.hpp"
#include "local_models/preparation.hpp"
#include "runtime/runtime.hpp"

namespace tavik::local_models::asset_preparation {

inline constexpr std::string_view kUnsupportedArtifact = "Unsupported local model artifact";

// Blocking: the saved folders, or the ComfyUI desktop's, with the default
// download folder created.
std::expected<preparation::ModelPreparationSnapshot, std::string> initial_snapshot();

runtime::Task<std::expected<void, std::string>> prepare_files(std::optional<std::filesystem::path> destination_parent,
                                                              std::filesystem::path data_folder,
                                                              preparation::PreparationOperation& operation,
                                                              preparation::ModelPreparationSnapshot& snapshot,
                                                              bool download_missing, download::DownloadRoute route = {});

// prepare_files, then the final phase, stored by `finish`: the stored
// snapshot, or the message of `finish`'s refusal.
runtime::Task<std::expected<preparation::ModelPreparationSnapshot, std::string>> run_preparation(
    std::optional<std::filesystem::path> destination_parent, std::filesystem::path data_folder,
    preparation::PreparationOperation operation, preparation::ModelPreparationSnapshot snapshot,
    bool download_missing, download::DownloadRoute route = {});

}  // namespace tavik::local_models::asset_preparation
