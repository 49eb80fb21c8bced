#include "commands/export_agent.hpp"

#include <system_error>

#include "agent/tools/project_files.hpp"

namespace tavik::commands::export_agent {

std::expected<void, TavikError> ensure_output_dir(const std::filesystem::path& output_path) {
    const std::filesystem::path parent = output_path.parent_path();
    if (parent.empty()) return {};
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) {
        return std::unexpected(TavikError(error_kind::InvalidExportSettings{
            "Cannot create output directory " + parent.string() + ": " + ec.message()}));
    }
    return {};
}

// One refusal for every agent tool, so the agent reads them all alike.
TavikError rejected(std::string message) { return agent_tools::project_files::rejected(std::move(message)); }

}  // namespace tavik::commands::export_agent
