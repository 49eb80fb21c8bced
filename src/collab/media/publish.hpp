#pragma once
// Publishing one local file of the project as collaboration media: whether
// the live session is on that project, and the upload with its binding.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "runtime/runtime.hpp"

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::commands::collab_media {

// True when the process's live collaboration session is the one of
// `project_id` (its status names that project).
bool is_collab_joined(std::string_view project_id);

// Uploads `local_path` to the server's file store, then binds the stored
// object as the project's media at `rel_path`. The server error's text on
// failure.
runtime::Task<std::expected<void, std::string>> upload_and_bind(const server::TavikServerClient& client,
                                                                std::string project_id, std::string rel_path,
                                                                std::filesystem::path local_path,
                                                                std::string content_hash, std::uint64_t size);

}  // namespace tavik::commands::collab_media
