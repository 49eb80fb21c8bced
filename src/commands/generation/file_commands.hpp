#pragma once
// Generation results moved on disk for the page: a file copied where the
// page says, and a result URL fetched into the per-user download cache.

#include <expected>
#include <memory>
#include <string>

#include "runtime/runtime.hpp"

namespace tavik::server {
class TavikServerClient;
}

namespace tavik::commands::generation {

// Copies a regular file over `dest_path` (its folders made first) through a
// temporary sibling, so a failed copy never leaves a torn file where the
// destination was. "failed to create parent dir: {}" or "failed to copy
// file: {}"; a source that is not a regular file is refused before anything
// is created.
runtime::Task<std::expected<void, std::string>> gen_copy_file(std::string source_path, std::string dest_path);

// The cached download of `url`: its local path, or the server error's text.
runtime::Task<std::expected<std::string, std::string>> gen_download_to_temp(
    std::string url, std::shared_ptr<server::TavikServerClient> client);

}  // namespace tavik::commands::generation
