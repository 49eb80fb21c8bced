#pragma once
// The page's face check: whether the face runtime can be used, preparing
// it (a download of about 261 MB of pinned weights and a Python
// environment), and checking a take against reference pictures.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::ipc {
class CommandDispatcher;
}
namespace tavik::mlt {
class MltRuntime;
}
namespace tavik::platform {
class AppHandle;
}

namespace tavik::commands::face_identity {

// A run crops folder older than this is removed at the next check.
inline constexpr std::chrono::seconds kCropsKept{604800};

struct Locations {
    std::filesystem::path runtime;  // <data>/face-identity
    std::filesystem::path cache;    // <cache>/face-identity
};
// Builds the paths only; creates nothing.
Result<Locations> locations(const platform::AppHandle& app);

// Removes the run crops folders last modified more than kCropsKept ago;
// never fails (an entry it cannot judge or remove stays).
void prune_old_crops(const std::filesystem::path& crops_folder);
void prune_old_crops_at(const std::filesystem::path& crops_folder, std::filesystem::file_time_type now);

// A picture path from the page as the worker may read it: canonical and a
// regular file, else empty (the worker finds no face in it), so that the
// references keep their positions.
std::string readable_picture(const std::string& path);

runtime::Task<Result<nlohmann::json>> face_identity_status(platform::AppHandle* app);
runtime::Task<Result<nlohmann::json>> face_identity_prepare(platform::AppHandle* app);
runtime::Task<Result<nlohmann::json>> face_identity_check(platform::AppHandle* app,
                                                          std::shared_ptr<mlt::MltRuntime> mlt_runtime,
                                                          std::vector<std::string> references, std::string target);

Result<void> register_face_identity_commands(ipc::CommandDispatcher& dispatcher);

}  // namespace tavik::commands::face_identity
