#pragma once
// What every copy of an MltRuntime shares. Seen only by the binding's own
// sources.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tavik-mlt/api.hpp"
#include "tavik-mlt/audio_output/output_coordinator.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::mlt {

struct RuntimeInner {
    std::string version;
    std::filesystem::path library_path;
    std::optional<std::filesystem::path> repository;
    MltApi api;
    RepositoryInventory inventory;
    int version_major = 0;
    int version_minor = 0;
    int version_revision = 0;

    // The audio output coordinator, started on first use, or why it could
    // not start; never retried.
    std::once_flag audio_output_once;
    std::unique_ptr<OutputCoordinator> audio_output;
    std::string audio_output_failure;
};

}  // namespace tavik::mlt
