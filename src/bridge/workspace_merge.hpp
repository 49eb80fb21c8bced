#pragma once
// Opening a project kept as a split workspace: the files under the project
// folder's ".tavik" merged back into one project.
//
//   .tavik/project.tavik     entry file; its includes bring in the sequence
//                            files and media/index.tavik
//   .tavik/meta.json         the sidecar (project.tavik.meta when absent)
//   .tavik/captions/         one file per caption document
//   .tavik/cache/proxies-v1  proxies rendered earlier
//
//   auto project = workspace_to_project("/home/me/Film");   // or a BridgeError
//
// Only reads; on any error nothing of the project is returned. A missing
// sidecar is no error (the text's defaults stay), nor is a missing media
// file (its item is offline).

#include <cstdint>
#include <filesystem>

#include "bridge/bridge_error.hpp"
#include "types/project.hpp"

namespace tavik::bridge {

// The include loader's bounds for a workspace.
inline constexpr std::uint32_t kWorkspaceMaxFiles = 256;
inline constexpr std::uint8_t kWorkspaceMaxIncludeDepth = 16;

BridgeResult<types::ProjectState> workspace_to_project(const std::filesystem::path& root);

// `tavik_dir` is the ".tavik" folder; `root` the project folder, which gives
// the project its name when the sidecar has none, its entry path, and the
// base for placing media into bins.
BridgeResult<types::ProjectState> workspace_to_project_from_tavik_dir(const std::filesystem::path& tavik_dir,
                                                                      const std::filesystem::path& root);

}  // namespace tavik::bridge
