#pragma once
// The page's small commands on the AI studio media folder around its graph:
// which referenced files are gone, an extracted frame moved into the
// project, a pasted file stored as a source.

#include <memory>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "runtime/runtime.hpp"

namespace tavik::state {
class ProjectSession;
}

namespace tavik::commands::ai_studio_media {

// The paths of `paths` that do not exist, in input order. Empty texts and
// URLs are never checked; a check that fails counts as missing. Checks run
// at most 64 at a time, and every answer is noted in the media audit.
runtime::Task<Result<std::vector<std::string>>> missing_media_paths(std::vector<std::string> paths);

// Moves the extracted PNG to <media>/frames/<node id made safe>.png, copying
// when a rename cannot (another volume); answers the destination.
runtime::Task<Result<std::string>> move_extracted_frame_to_project(std::shared_ptr<state::ProjectSession> session,
                                                                   std::string temp_png_path,
                                                                   std::string frame_node_id);

// Stores pasted bytes (Base64) as <media>/sources/<name made safe>,
// replacing a file of that name; answers the path.
runtime::Task<Result<std::string>> save_clipboard_file(std::shared_ptr<state::ProjectSession> session,
                                                       std::string file_name, std::string base64_bytes);

}  // namespace tavik::commands::ai_studio_media
