#include "mlt_engine/app_setup.hpp"

#include <chrono>
#include <cstdlib>

#include "base/panic.hpp"
#include "tavik-mlt/timeline/export/multi.hpp"
#include "utils/user_dirs.hpp"
#include "types/project.hpp"

namespace tavik::app_setup {

namespace {

std::optional<std::filesystem::path> environment_path(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace

MltLocations mlt_locations_from_environment() {
    return {environment_path("TAVIK_MLT_LIBRARY"), environment_path("MLT_REPOSITORY"),
            environment_path("MLT_DATA")};
}

std::expected<mlt::MltRuntime, mlt::MltError> create_mlt_runtime() {
    const auto locations = mlt_locations_from_environment();
    if (locations.data && setenv("MLT_DATA", locations.data->c_str(), 1) != 0) {
        panic("failed to set MLT_DATA for the MLT runtime");
    }
    // Multi-target exports write their MLT profile files in a private folder,
    // never under predictable names in the shared temporary folder.
    if (auto runtime = utils::runtime_dir()) {
        mlt::timeline::set_export_profile_folder(*runtime / "export-profiles");
    }
    return mlt::MltRuntime::initialize({locations.library, locations.repository});
}

types::ProjectState untitled_project() {
    types::ProjectState project;
    project.project_info.name = "Untitled";
    project.project_info.created_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now());
    project.project_info.modified_at = std::chrono::time_point_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now());
    return project;
}

}  // namespace tavik::app_setup
