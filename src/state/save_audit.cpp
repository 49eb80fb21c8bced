#include "state/save_audit.hpp"

#include <cerrno>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "state/recent_projects.hpp"
#include "utils/json/json.hpp"
#include "utils/log.hpp"
#include "utils/unique_fd.hpp"
#include "utils/user_dirs.hpp"

namespace tavik::commands::project::save_audit {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::save_audit";

std::error_code write_line(const fs::path& path, std::string_view line) {
    utils::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return {errno, std::generic_category()};
    std::string bytes(line);
    bytes.push_back('\n');
    // One write per line keeps concurrent appenders from interleaving.
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return {errno, std::generic_category()};
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

void append(const fs::path& path, std::string_view line) {
    std::error_code error;
    // Only a regular file of ours is rotated; a link is left for the open to
    // refuse.
    const auto status = fs::symlink_status(path, error);
    if (!error && fs::is_regular_file(status)) {
        auto size = fs::file_size(path, error);
        if (!error && size > ROTATE_BYTES) {
            auto rotated = path;
            rotated.replace_extension("log.1");
            fs::rename(path, rotated, error);
        }
    }
    if (auto failed = write_line(path, line)) {
        log::debug(kLogTarget, "audit write failed", {{"path", path.string()}, {"error", failed.message()}});
    }
}

void record(platform::AppHandle* app, std::string_view line) {
    if (app == nullptr) return;
    fs::path folder;
    if (auto data = state::recent_projects::instance_data_dir(app)) {
        folder = std::move(*data);
    } else if (auto runtime = utils::runtime_dir()) {
        folder = std::move(*runtime);
    } else {
        log::debug(kLogTarget, "audit write failed",
                   {{"path", std::string(FILE_NAME)}, {"error", runtime.error().to_string()}});
        return;
    }
    append(folder / FILE_NAME, line);
}

std::string stamp(std::chrono::system_clock::time_point now) {
    using namespace std::chrono;
    const auto micros = floor<microseconds>(now);
    const auto seconds = floor<std::chrono::seconds>(micros);
    std::string text;
    json::detail::append_rfc3339(text, seconds);
    if (!text.empty() && text.back() == 'Z') text.pop_back();
    text += fmt::format(".{:06}+00:00", (micros - seconds).count());
    return text;
}

std::string optional_path_text(const std::optional<std::string>& path) {
    if (!path) return "None";
    return "Some(" + json::to_text(*path).value_or("\"\"") + ")";
}

}  // namespace tavik::commands::project::save_audit
