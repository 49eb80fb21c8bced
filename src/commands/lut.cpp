#include "commands/lut.hpp"
#include "utils/json/value.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <memory>

#include <fmt/format.h>

#include "types/lut_parser.hpp"
#include "ipc/answer.hpp"
#include "ipc/args.hpp"
#include "ipc/async_handler.hpp"
#include "runtime/runtime.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::lut {

namespace {

namespace fs = std::filesystem;

constexpr int kHeaderLineLimit = 100;
constexpr std::string_view kNulInPath = "file name contained an unexpected NUL byte";

// The header reader's size line: nothing when the value does not parse
// (the line is then skipped), else the size or the out-of-range refusal.
std::optional<Result<LutFileInfo>> size_line(std::string_view line, std::string_view path,
                                             const std::optional<std::string>& title) {
    const bool three_d = line.starts_with("LUT_3D_SIZE");
    std::string_view reason;
    const std::optional<std::uint32_t> size =
        lut_parser::parse_size_value(lut_parser::trim(line.substr(11)), reason);
    if (!size) return std::nullopt;
    const std::uint32_t maximum = three_d ? lut_parser::kMax3dSize : lut_parser::kMax1dSize;
    if (*size < 1 || *size > maximum) {
        return Result<LutFileInfo>(std::unexpected(TavikError::io(fmt::format(
            "{} LUT size {} out of range (1..={}): {}", three_d ? "3D" : "1D", *size, maximum,
            path))));
    }
    return Result<LutFileInfo>(
        LutFileInfo{title, three_d ? "3d" : "1d", *size, std::string(path)});
}

bool has_cube_extension(std::string_view file_name) {
    const std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    return lut_parser::ascii_iequals(file_name.substr(dot + 1), "cube");
}

std::string path_text(const fs::path& path) { return utils::lossy_utf8(path.native()); }

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

Result<LutFileInfo> parse_cube_header(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) {
        return std::unexpected(TavikError::io(std::string(kNulInPath)));
    }
    utils::UniqueFd fd(::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        return std::unexpected(
            TavikError::from_io(std::error_code(error, std::generic_category()), os_error_text(error)));
    }
    lut_parser::LineReader lines(fd.get());
    std::string raw;
    std::optional<std::string> title;
    for (int read = 0; read < kHeaderLineLimit; ++read) {
        const auto status = lines.next(raw);
        if (status == lut_parser::LineReader::Status::end) break;
        if (status == lut_parser::LineReader::Status::error) {
            return std::unexpected(TavikError::io(fmt::format("read error: {}", lines.error())));
        }
        const std::string_view line = lut_parser::trim(raw);
        if (line.size() < 5 || line.starts_with('#')) continue;
        if (line.starts_with("TITLE")) {
            const std::string_view rest = line.substr(5);
            const bool separated =
                !rest.empty() && (rest.front() == '"' || lut_parser::trim(rest).data() != rest.data());
            if (!separated) continue;
            const std::string_view value = lut_parser::title_value(rest);
            if (!value.empty()) title = std::string(value);
            continue;
        }
        if (line.size() >= 11 && (line.starts_with("LUT_3D_SIZE") || line.starts_with("LUT_1D_SIZE"))) {
            if (auto found = size_line(line, path, title)) return std::move(*found);
        }
    }
    return std::unexpected(TavikError::io(fmt::format(
        "invalid .cube file \u2014 no LUT_3D_SIZE or LUT_1D_SIZE found: {}", path)));
}

Result<fs::path> validate_path(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) {
        return std::unexpected(
            TavikError::io(fmt::format("failed to resolve path {}: {}", path, kNulInPath)));
    }
    const std::string given(path);
    struct stat info {};
    if (::lstat(given.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        return std::unexpected(TavikError::io(fmt::format("symlinks are not allowed: {}", path)));
    }
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(given.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) {
        return std::unexpected(TavikError::io(
            fmt::format("failed to resolve path {}: {}", path, os_error_text(errno))));
    }
    return fs::path(resolved.get());
}

Result<std::vector<LutFileInfo>> list_lut_files(std::string_view directory) {
    auto folder = validate_path(directory);
    if (!folder) return std::unexpected(std::move(folder.error()));
    struct stat info {};
    if (::stat(folder->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return std::unexpected(TavikError::io(fmt::format("not a directory: {}", directory)));
    }
    std::unique_ptr<DIR, DirCloser> dir(::opendir(folder->c_str()));
    if (!dir) {
        return std::unexpected(
            TavikError::io(fmt::format("failed to read directory: {}", os_error_text(errno))));
    }
    std::vector<LutFileInfo> found;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (entry == nullptr) {
            if (errno != 0) {
                return std::unexpected(
                    TavikError::io(fmt::format("dir entry error: {}", os_error_text(errno))));
            }
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == ".." || !has_cube_extension(name)) continue;
        // A file that does not read as a LUT is left out without a word.
        if (auto info_of = parse_cube_header(path_text(*folder / name))) {
            found.push_back(std::move(*info_of));
        }
    }
    std::ranges::stable_sort(found, {}, &LutFileInfo::path);
    return found;
}

namespace {

// The check and the full read are one reader, so a file the check passes is
// one the full read takes.
template <class Reader>
Result<LutFileInfo> read_lut_file(std::string_view path, Reader reader) {
    auto canonical = validate_path(path);
    if (!canonical) return std::unexpected(std::move(canonical.error()));
    auto parsed = reader(*canonical);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return LutFileInfo{std::move(parsed->title),
                       parsed->dimension == types::LutDimension::ThreeD ? "3d" : "1d",
                       parsed->size, path_text(*canonical)};
}

}  // namespace

Result<LutFileInfo> validate_lut_file(std::string_view path) {
    return read_lut_file(path, [](const fs::path& file) { return lut_parser::check_cube_full(file); });
}

Result<LutFileInfo> parse_lut_file(std::string_view path) {
    return read_lut_file(path, [](const fs::path& file) { return lut_parser::parse_cube_full(file); });
}

namespace {

// One command: read the text argument, run the body on the blocking pool.
// A coroutine of its own (not a capturing lambda), so that everything it
// uses lives in its frame rather than in a closure that may be gone.
template <class Body>
runtime::Task<ipc::Answer> run_blocking(const ipc::IpcCall& call, std::string_view key, Body body) {
    auto arg = ipc::json_arg<std::string>(call, key);
    if (!arg) co_return ipc::message_failure(arg.error().message);
    using Outcome = std::invoke_result_t<Body, std::string_view>;
    std::optional<Outcome> outcome;
    std::string why;
    // Named locals, not temporaries, across the co_await: GCC 12 destroys
    // some temporaries of an awaited full-expression twice.
    std::string text = std::move(*arg);
    auto work = [body, text] { return body(text); };
    try {
        Outcome done = co_await runtime::spawn_blocking(std::move(work));
        outcome.emplace(std::move(done));
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        why = "unknown failure";
    }
    if (!outcome) {
        co_return ipc::error_failure(
            TavikError::io(fmt::format("spawn_blocking join error: {}", why)));
    }
    co_return ipc::to_answer(*outcome);
}

template <class Body>
ipc::AsyncHandler blocking_command(std::string_view key, Body body) {
    return [key, body](const ipc::IpcCall& call) { return run_blocking(call, key, body); };
}

}  // namespace

Result<void> register_lut_commands(ipc::CommandDispatcher& dispatcher) {
    auto add = [&](std::string_view name, ipc::AsyncHandler handler) {
        return ipc::register_async_handler(dispatcher, name, std::move(handler));
    };
    if (auto r = add("list_lut_files", blocking_command("directory", &list_lut_files)); !r) return r;
    if (auto r = add("validate_lut_file", blocking_command("path", &validate_lut_file)); !r) return r;
    return add("parse_lut_file", blocking_command("path", &parse_lut_file));
}

}  // namespace tavik::commands::lut

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::lut::LutFileInfo);
