#include "agent/tools/executor_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include <nlohmann/json.hpp>

#include "agent/tools/args_reading.hpp"
#include "agent/tools/file_edit.hpp"
#include "agent/tools/sandbox.hpp"
#include "agent/tools/tavik_file_missing.hpp"
#include "agent/tools/tavik_timecodes.hpp"
#include "agent/tools/tool_result.hpp"
#include "agent/tools/tools.hpp"
#include "agent/tools/workspace_path.hpp"
#include "state/app/app_state.hpp"
#include "types/project.hpp"
#include "utils/beneath.hpp"
#include "utils/utf8.hpp"

TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::executor::ListFilesArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::executor::ReadArgs);
TAVIK_JSON_INSTANTIATE(tavik::commands::agent_tools::executor::WriteArgs);

namespace tavik::commands::agent_tools {

namespace fs = std::filesystem;

namespace {

ToolOutcome files_error(const TavikError& error) { return {tool_result::tool_error_json(error), true}; }
ToolOutcome files_plain_error(std::string message) { return {tool_result::error_json(message), true}; }
TavikError files_rejected(std::string reason) { return error_kind::AgentToolRejected{std::move(reason)}; }

std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool skipped_name(std::string_view name) {
    if (name == "autosave" || name == "cache" || name == ".git") return true;
    return fs::path(name).extension() == ".lock";
}

// One folder of the walk, opened below the root's descriptor: a folder
// swapped for a link leading out fails its open instead of being listed.
Result<void> walk_folder(int root_fd, const fs::path& relative, const fs::path& shown, std::vector<std::string>& out) {
    auto opened = utils::beneath::open_at(root_fd, relative, O_RDONLY | O_DIRECTORY);
    auto listing_error = [&](int error) {
        return std::unexpected(TavikError::io("read_dir " + shown.string() + ": " + os_error_text(error)));
    };
    if (!opened) return listing_error(opened.error());
    const int fd = opened->release();
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        return listing_error(error);
    }
    std::vector<std::pair<std::string, bool>> entries;
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == ".." || skipped_name(name)) continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISREG(info.st_mode)) entries.emplace_back(std::string(name), false);
        else if (S_ISDIR(info.st_mode)) entries.emplace_back(std::string(name), true);
    }
    ::closedir(dir);
    for (auto& [name, is_folder] : entries) {
        const fs::path child = relative / name;
        if (is_folder) {
            if (auto walked = walk_folder(root_fd, child, shown / name, out); !walked) return walked;
        } else {
            std::string text = utils::lossy_utf8(child.generic_string());
            std::replace(text.begin(), text.end(), '\\', '/');
            out.push_back(std::move(text));
        }
    }
    return {};
}

std::string utf8_error_text(std::string_view bytes) {
    const utils::Utf8Prefix prefix = utils::utf8_prefix(bytes);
    if (prefix.invalid) return "invalid utf-8 sequence from index " + std::to_string(prefix.complete);
    return "incomplete utf-8 byte sequence from index " + std::to_string(prefix.complete);
}

struct ReadOutcome {
    enum class Kind { Ok, Missing, Escapes, Failure };
    Kind kind = Kind::Ok;
    std::string bytes;
    std::optional<TavikError> error;
};

// The file through the sandbox's descriptor, so a link swapped in after the
// name check cannot lead the read out of `.tavik/`.
ReadOutcome read_confined(const fs::path& root, const fs::path& resolved, std::string_view rel) {
    auto folder = sandbox::SandboxFolder::open(root);
    if (!folder) return {ReadOutcome::Kind::Failure, {}, folder.error()};
    auto fd = utils::beneath::open_at(folder->fd(), sandbox::plain_relative(rel), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!fd) {
        if (fd.error() == ENOENT) return {ReadOutcome::Kind::Missing, {}, std::nullopt};
        if (sandbox::is_escape_errno(fd.error())) return {ReadOutcome::Kind::Escapes, {}, sandbox::escapes(rel)};
        return {ReadOutcome::Kind::Failure,
                {},
                TavikError::io("read_tavik_file stat " + resolved.string() + ": " + os_error_text(fd.error()))};
    }
    struct stat info {};
    if (::fstat(fd->get(), &info) != 0) {
        return {ReadOutcome::Kind::Failure, {}, TavikError::io("read_tavik_file stat " + resolved.string() + ": " +
                                                               os_error_text(errno))};
    }
    if (auto size = sandbox::check_file_size(static_cast<std::uint64_t>(info.st_size)); !size) {
        return {ReadOutcome::Kind::Failure, {}, size.error()};
    }
    auto bytes = utils::beneath::read_all(fd->get(), sandbox::kMaxFileBytes);
    if (!bytes) {
        if (bytes.error() == EFBIG) {
            // It grew past the limit while it was read.
            return {ReadOutcome::Kind::Failure, {}, sandbox::check_file_size(sandbox::kMaxFileBytes + 1).error()};
        }
        return {ReadOutcome::Kind::Failure, {}, TavikError::io("read_tavik_file open " + resolved.string() + ": " +
                                                               os_error_text(bytes.error()))};
    }
    return {ReadOutcome::Kind::Ok, std::move(*bytes), std::nullopt};
}

}  // namespace

namespace tools {

Result<void> collect_relative_paths(const fs::path& dir, const fs::path& root, std::vector<std::string>& out) {
    auto base = utils::beneath::open_base(root);
    if (!base) return std::unexpected(TavikError::io("read_dir " + dir.string() + ": " + os_error_text(base.error())));
    std::error_code ec;
    fs::path relative = dir.lexically_relative(root);
    if (relative.empty() || relative == ".") relative = fs::path();
    return walk_folder(base->get(), relative, dir, out);
}

}  // namespace tools

namespace executor {

std::string_view trim_args(std::string_view args) {
    constexpr std::string_view kBlank = " \t\r\n\f\v";
    const auto first = args.find_first_not_of(kBlank);
    if (first == std::string_view::npos) return {};
    return args.substr(first, args.find_last_not_of(kBlank) - first + 1);
}

bool glob_matches(std::string_view glob, std::string_view path) {
    if (glob.starts_with('*')) return path.ends_with(glob.substr(1));
    if (glob.ends_with('/')) return path.starts_with(glob);
    return path == glob;
}

runtime::Task<ToolOutcome> run_list_files(std::shared_ptr<state::app::AppState> state, std::string args) {
    auto read = parse_args_opt<ListFilesArgs>(args);
    if (!read) co_return files_plain_error(read.error());
    auto finding = workspace_path::workspace_root(*state);
    auto root = co_await std::move(finding);
    if (!root) co_return files_error(root.error());
    const fs::path folder = *root / ".tavik";
    auto listing = [folder]() -> Result<std::vector<std::string>> {
        std::error_code ec;
        (void)fs::status(folder, ec);
        if (ec) return std::unexpected(files_rejected("workspace .tavik/ missing: " + folder.string()));
        std::vector<std::string> paths;
        if (auto walked = tools::collect_relative_paths(folder, folder, paths); !walked) {
            return std::unexpected(walked.error());
        }
        return paths;
    };
    auto walking = runtime::spawn_blocking(std::move(listing));
    auto paths = co_await std::move(walking);
    if (!paths) co_return files_error(paths.error());
    std::stable_sort(paths->begin(), paths->end());
    nlohmann::json files = nlohmann::json::array();
    std::size_t total = 0;
    for (const std::string& path : *paths) {
        if (read->glob && !glob_matches(*read->glob, path)) continue;
        if (++total <= kMaxListedFiles) files.push_back(path);
    }
    nlohmann::json answer = nlohmann::json::object();
    answer["files"] = std::move(files);
    answer["total"] = total;
    if (total > kMaxListedFiles) {
        answer["truncated"] = true;
        answer["note"] = "showing the first " + std::to_string(kMaxListedFiles) + " of " + std::to_string(total) +
                         " paths \u2014 pass a narrower glob.";
    }
    co_return ToolOutcome{compact(answer), false};
}

runtime::Task<ToolOutcome> run_read(std::shared_ptr<state::app::AppState> state, std::string args) {
    auto read = parse_args_required<ReadArgs>(args);
    if (!read) co_return files_plain_error("invalid args for read_tavik_file: " + read.error());
    auto finding = workspace_path::workspace_root(*state);
    auto root = co_await std::move(finding);
    if (!root) co_return files_error(root.error());
    auto resolved = sandbox::canonicalize_tavik_path(*root, read->path);
    if (!resolved) co_return files_error(resolved.error());

    auto reading = [root = *root, file = *resolved, rel = read->path]() { return read_confined(root, file, rel); };
    auto confined = runtime::spawn_blocking(std::move(reading));
    ReadOutcome outcome = co_await std::move(confined);
    if (outcome.kind == ReadOutcome::Kind::Missing) {
        auto project = co_await state->project.project.read();
        TavikError missing = tavik_file_missing::missing_file_rejection(*project, read->path);
        co_return files_error(missing);
    }
    if (outcome.kind != ReadOutcome::Kind::Ok) co_return files_error(*outcome.error);

    const utils::Utf8Prefix prefix = utils::utf8_prefix(outcome.bytes);
    if (prefix.invalid || prefix.complete != outcome.bytes.size()) {
        co_return files_error(files_rejected("file is not valid UTF-8: " + read->path + " (" +
                                             utf8_error_text(outcome.bytes) + ")"));
    }
    nlohmann::json answer = nlohmann::json::object();
    answer["sha256"] = tools::sha256_hex(outcome.bytes);
    answer["contents"] = read->path.ends_with(".tavik") ? tavik_timecodes::frames_as_timecodes(std::move(outcome.bytes))
                                                        : std::move(outcome.bytes);
    co_return ToolOutcome{compact(answer), false};
}

runtime::Task<ToolOutcome> run_write(platform::AppHandle& app, std::shared_ptr<state::app::AppState> state,
                                     std::string args, bool staged_apply) {
    auto read = parse_args_required<WriteArgs>(args);
    if (!read) co_return files_plain_error("invalid args for write_tavik_file: " + read.error());
    if (staged_apply && !read->expected_sha256) {
        co_return files_plain_error(
            "reviewed file edits require expected_sha256 from read_tavik_file (or missing for a new file)");
    }
    auto writing = file_edit::write_guarded(app, *state, std::move(read->path), std::move(read->contents),
                                            std::move(read->expected_sha256), staged_apply);
    auto written = co_await std::move(writing);
    co_return outcome_of(std::move(written));
}

}  // namespace executor

}  // namespace tavik::commands::agent_tools
