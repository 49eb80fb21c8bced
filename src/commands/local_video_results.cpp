#include "commands/local_video_results.hpp"

#include <algorithm>
#include <system_error>

#include "utils/utf8.hpp"

namespace tavik::commands::local_video_results {

namespace fs = std::filesystem;

namespace {

// Component-wise, so "/p/project-2" is not inside "/p/project".
bool lies_inside(const fs::path& path, const fs::path& root) {
    auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end() && path_end != path.end();
}

}  // namespace

Scoped<std::string> result_file_of(const local_models::jobs::LocalJob& job, const fs::path& project_root) {
    if (job.record.status != "completed") return std::unexpected(std::string("Local result is not complete"));
    if (!job.record.result_url) return std::unexpected(std::string("Local result is unavailable"));
    std::error_code error;
    const auto file = fs::canonical(fs::path(*job.record.result_url), error);
    if (error) return std::unexpected(std::string("Local result file is unavailable"));
    if (!lies_inside(file, project_root) || !fs::is_regular_file(file, error)) {
        return std::unexpected(std::string("Local result is outside its owning project"));
    }
    return utils::lossy_utf8(file.native());
}

Scoped<std::string> read_result_file(local_models::jobs::LocalJobStore& store, std::string_view task_id,
                                     const LocalVideoScope& scope) {
    auto job = store.get_for_owners(task_id, scope.project_root, scope.accessible_owners);
    if (!job) return std::unexpected(job.error());
    return result_file_of(*job, scope.project_root);
}

}  // namespace tavik::commands::local_video_results
