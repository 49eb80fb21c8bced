#pragma once
// Reading a submitted Dreamina job and fetching its result. A finished
// job's result is downloaded once into <root>/downloads/<job>/: each try
// gets a fresh attempt folder the tool writes into, and a receipt
// "<resource>.download-path" remembers the file, so later polls answer
// from it without running the download again.
//
// The job and resource ids come from the agent and the tool and become
// folder and file names, so only plain names pass: no separator, no
// leading dot (which also refuses "." and ".."), nothing empty.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "runtime/runtime.hpp"

namespace tavik::dreamina {

// The body of "job_status" and "get_result".
runtime::Task<std::expected<nlohmann::json, std::string>> job_status(nlohmann::json arguments);

// The receipt's path when it still names a non-empty regular file inside
// the job folder; nothing otherwise.
runtime::Task<std::expected<std::optional<std::string>, std::string>> cached_download(std::string job,
                                                                                     std::string resource);

runtime::Task<std::expected<std::string, std::string>> download_resource(std::string job, std::string resource,
                                                                         std::string canvas);

bool plain_file_name(std::string_view name);

}  // namespace tavik::dreamina
