#pragma once
// The local file of a finished local task, kept inside the project that
// owns it: a result path the journal holds is only handed to the page when
// it still names a regular file under that project's folder, so a moved or
// swapped result never exposes a file elsewhere on the disk.

#include <filesystem>
#include <string>

#include "commands/local_video_scope.hpp"
#include "local_models/jobs.hpp"

namespace tavik::commands::local_video_results {

using local_video_context::LocalVideoScope;
using local_video_context::Scoped;

// The canonical path text of a completed task's result file when it lies
// inside `project_root` (canonical); bytes that are not UTF-8 are replaced.
Scoped<std::string> result_file_of(const local_models::jobs::LocalJob& job, const std::filesystem::path& project_root);

// The task as the scope may read it, then its result file; runs inside the
// read admission.
Scoped<std::string> read_result_file(local_models::jobs::LocalJobStore& store, std::string_view task_id,
                                     const LocalVideoScope& scope);

}  // namespace tavik::commands::local_video_results
