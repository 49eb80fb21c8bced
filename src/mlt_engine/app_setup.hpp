#pragma once
// Start-up steps of the application that need no window: finding and
// starting the MLT runtime.

#include <expected>
#include <filesystem>
#include <optional>

#include "tavik-mlt/mlt_error.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::types {
struct ProjectState;
}

namespace tavik::app_setup {

// The project of a window that has opened nothing yet: named "Untitled", no
// place on disk, created and modified now, empty, with default settings.
types::ProjectState untitled_project();

// Where MLT comes from: its library, its module repository and its data
// folder. On Linux there is no application bundle to take them from, so each
// is what the environment says (TAVIK_MLT_LIBRARY, MLT_REPOSITORY,
// MLT_DATA), or absent.
struct MltLocations {
    std::optional<std::filesystem::path> library;
    std::optional<std::filesystem::path> repository;
    std::optional<std::filesystem::path> data;
};

MltLocations mlt_locations_from_environment();

// Resolves the locations, exports the data folder as MLT_DATA for MLT, and
// starts the runtime.
std::expected<mlt::MltRuntime, mlt::MltError> create_mlt_runtime();

}  // namespace tavik::app_setup
