#pragma once
// The media audit log as tests read it: the log is set once per process, so
// every test program uses one file, the one the audit log's own tests set
// (their scratch folder is found again by its tag), and tests pick out their
// own lines by a path that only they use.

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "persistence/media/media_audit.hpp"
#include "support/scratch_dir.hpp"

namespace tavik::commands::project::testing {

inline std::filesystem::path audit_log() {
    if (auto path = media_audit::audit_path()) return *path;
    static test::ScratchDir folder("media-audit");
    media_audit::set_audit_path(folder.path() / std::string(media_audit::FILE_NAME));
    return *media_audit::audit_path();
}

// The lines that contain `needle`, in order.
inline std::vector<std::string> audit_lines_with(std::string_view needle) {
    std::ifstream in(audit_log());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.find(needle) != std::string::npos) lines.push_back(line);
    }
    return lines;
}

}  // namespace tavik::commands::project::testing
