#include "state/app_lifecycle_log.hpp"

#include <unistd.h>

#include "state/save_audit.hpp"
#include "utils/json/json.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::app_lifecycle_log {

std::string format_line(std::chrono::system_clock::time_point now, long pid,
                        std::string_view event, std::string_view detail) {
    std::string line;
    json::detail::append_rfc3339(
        line, std::chrono::time_point_cast<std::chrono::nanoseconds>(now));
    // The shared writer ends UTC with "Z"; this log spells the offset out.
    if (!line.empty() && line.back() == 'Z') {
        line.pop_back();
        line += "+00:00";
    }
    line += " pid=";
    line += std::to_string(pid);
    line += " event=";
    line += event;
    line += ' ';
    line += detail;
    return line;
}

void record_to(const std::filesystem::path& path, std::string_view event, std::string_view detail) {
    commands::project::save_audit::append(
        path, format_line(std::chrono::system_clock::now(), static_cast<long>(::getpid()), event, detail));
}

void record(std::string_view event, std::string_view detail) {
    // The data folder is created 0700 like every per-user folder.
    auto dir = utils::data_dir();
    if (!dir) return;
    record_to(*dir / FILE_NAME, event, detail);
}

}  // namespace tavik::app_lifecycle_log
