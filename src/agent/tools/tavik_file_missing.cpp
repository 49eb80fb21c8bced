#include "agent/tools/tavik_file_missing.hpp"

#include <filesystem>
#include <string>

#include "bridge/caption_store.hpp"
#include "types/project.hpp"

namespace tavik::commands::agent_tools::tavik_file_missing {

TavikError missing_file_rejection(const types::ProjectState& project, std::string_view rel) {
    const std::filesystem::path path(rel);
    if (path.parent_path() == "captions") {
        if (auto id = bridge::caption_document_id(path.filename())) {
            for (const auto& sequence : project.sequences) {
                for (const auto& document : sequence.caption_documents) {
                    if (document.id != *id) continue;
                    return error_kind::AgentToolRejected{
                        std::string(rel) + " is not on disk yet: caption document " + id->to_string() +
                        " is in the open project but not saved. Read it with list_captions, edit it with the "
                        "caption tools, or call save_project and read the file again."};
                }
            }
        }
    }
    return error_kind::AgentToolRejected{"no file at " + std::string(rel) +
                                         " under .tavik/; list_project_files shows the files that exist"};
}

}  // namespace tavik::commands::agent_tools::tavik_file_missing
