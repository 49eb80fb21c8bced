#pragma once
// The media audit log as tests read it: the log is set once per process, so
// whichever test sets it first decides the file, and tests pick out their
// own lines by a path that only they use.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/project/media_audit.hpp"

namespace tavik::commands::project::testing {

inline std::filesystem::path audit_log() {
    if (auto path = media_audit::audit_path()) return *path;
    const auto file = std::filesystem::temp_directory_path() /
                      ("tavik-test-media-audit-" + std::to_string(::getpid()) + ".log");
    media_audit::set_audit_path(file);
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
