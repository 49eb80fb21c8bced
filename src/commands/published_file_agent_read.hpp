#pragma once
// The agent's read of a published file: downloads it under a fresh name
// into a folder the tool chose, proves it against the server's record and
// answers the record (server project id kept) and the file's path. No lock,
// no captured account, no binding; the file is the caller's afterwards.

#include <filesystem>
#include <memory>
#include <string>

#include "commands/published_file_authority.hpp"

namespace tavik::commands::published_file_agent_read {

struct AgentPublishedFile {
    published_files::PublishedFileSnapshot record;
    std::filesystem::path path;
};

// "{uuid}.{extension}": the display name's extension when it is ASCII
// letters and digits only (possibly empty), else "bin".
std::string agent_file_name(std::string_view display_name, const utils::Uuid& id);

runtime::Task<published_files::Checked<AgentPublishedFile>> download_published_file_for_agent(
    platform::AppHandle& app, published_files::Session session, std::shared_ptr<server::TavikServerClient> client,
    utils::Uuid project_id, std::string published_file_id, std::filesystem::path destination_folder);

}  // namespace tavik::commands::published_file_agent_read
