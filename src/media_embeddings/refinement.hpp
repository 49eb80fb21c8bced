#pragma once
// What the indexing command and searches tell the background refinement
// task: that the user wants reranking (a durable marker), and a wake-up.

#include <filesystem>

#include "runtime/runtime.hpp"

namespace tavik::platform {
class AppHandle;
}

namespace tavik::media_embeddings::refinement {

// One stored permit: several notifications while the task is busy make
// its next wait return once, at once.
void wake();
tavik::runtime::Task<void> wait_for_wake();

// Records the wish when this installation ships the refinement engine's
// wheelhouse (`media-refinement-engine/manifest.json` in the resources) and
// wakes the background task. Never fails; a failure is a debug log event.
tavik::runtime::Task<void> prepare(platform::AppHandle& app, std::filesystem::path runtime_folder);
tavik::runtime::Task<void> prepare_in(std::filesystem::path resources, std::filesystem::path runtime_folder);

}  // namespace tavik::media_embeddings::refinement
