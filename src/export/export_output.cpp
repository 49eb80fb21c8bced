#include "export/export_output.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "export/export_validation.hpp"
#include "utils/json/detail/utf8.hpp"
#include "utils/log.hpp"
#include "utils/rename_noreplace.hpp"
#include "utils/unique_fd.hpp"

namespace tavik::commands::export_output {

namespace fs = std::filesystem;
using export_validation::path_text;

namespace {

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::export_output";

TavikError io_error(const std::error_code& ec, const fs::path& path) {
    return TavikError::from_io(ec, path_text(path) + ": " + os_error_text(ec.value()));
}

bool is_exists(const std::error_code& ec) { return ec.value() == EEXIST || ec.value() == ENOTEMPTY; }

// Renames without replacing. Where the file system refuses the exclusive
// flag, a regular file is linked into place instead (link never replaces
// either); a folder then cannot be committed safely and fails.
std::expected<void, std::error_code> move_exclusive(const fs::path& from, const fs::path& to) {
    auto renamed = utils::rename_noreplace(from, to);
    if (renamed || !utils::is_noreplace_unsupported(renamed.error())) return renamed;
    struct stat st{};
    if (::lstat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return renamed;
    if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    ::unlink(from.c_str());
    return {};
}

std::expected<void, std::error_code> write_new_file(const fs::path& path, std::string_view bytes) {
    utils::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()));
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd.get()) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    return {};
}

}  // namespace

Result<fs::path> partial_output_path(const fs::path& target, const utils::Uuid& id) {
    if (!export_validation::has_parent_folder(target)) {
        return std::unexpected(error_kind::InvalidExportSettings{"Invalid output path: " + path_text(target)});
    }
    std::string name = "." + target.stem().native() + ".tavik-" + id.to_string() + ".partial";
    if (target.has_extension()) name += target.extension().native();
    return target.parent_path() / name;
}

Result<void> commit_partial_output(const fs::path& partial, const fs::path& target, bool overwrite) {
    if (overwrite) {
        std::error_code ec;
        fs::rename(partial, target, ec);
        if (ec) return std::unexpected(TavikError::from_io(ec, os_error_text(ec.value())));
        return {};
    }
    auto moved = move_exclusive(partial, target);
    if (moved) return {};
    if (is_exists(moved.error())) return std::unexpected(TavikError::io(std::string(kOutputAppeared) + path_text(target)));
    return std::unexpected(TavikError::from_io(moved.error(), os_error_text(moved.error().value())));
}

void remove_partial_output(const fs::path& path) {
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec || !fs::exists(status)) {
        if (ec && ec != std::errc::no_such_file_or_directory) {
            log::warn(kLogTarget, "failed to remove partial export", {{"path", path_text(path)}, {"error", ec.message()}});
        }
        return;
    }
    if (fs::is_directory(status)) {
        fs::remove_all(path, ec);
    } else {
        fs::remove(path, ec);
    }
    if (ec && ec != std::errc::no_such_file_or_directory) {
        log::warn(kLogTarget, "failed to remove partial export", {{"path", path_text(path)}, {"error", ec.message()}});
    }
}

fs::path side_output_file(const types::export_::SideOutput& side, std::string_view output,
                          const std::optional<std::string>& suffix) {
    std::string extension = fs::path(side.path).extension().native();
    if (!extension.empty()) extension.erase(0, 1);
    if (extension.empty() || !json::detail::valid_utf8(extension)) extension = "srt";
    fs::path file{std::string(output)};
    file.replace_extension();
    if (suffix && !suffix->empty()) return fs::path(file.native() + "." + *suffix + "." + extension);
    file.replace_extension(extension);
    return file;
}

Result<void> write_side_outputs(const std::vector<types::export_::SideOutput>& side_outputs, std::string_view output,
                                const std::optional<std::string>& suffix, bool overwrite) {
    for (const types::export_::SideOutput& side : side_outputs) {
        const fs::path file = side_output_file(side, output, suffix);
        std::error_code ec;
        if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
        if (ec) return std::unexpected(io_error(ec, file.parent_path()));
        // The new content is complete on disk before the name points at it;
        // an existing file is never truncated or half-written.
        const fs::path tmp = file.native() + ".tmp." + std::to_string(::getpid()) + "." + utils::Uuid::v4().to_string();
        if (auto written = write_new_file(tmp, side.contents); !written) {
            ::unlink(tmp.c_str());
            return std::unexpected(io_error(written.error(), file));
        }
        std::expected<void, std::error_code> placed;
        if (overwrite) {
            fs::rename(tmp, file, ec);
            if (ec) placed = std::unexpected(ec);
        } else {
            placed = move_exclusive(tmp, file);
        }
        if (!placed) {
            ::unlink(tmp.c_str());
            return std::unexpected(io_error(placed.error(), file));
        }
    }
    return {};
}

}  // namespace tavik::commands::export_output
