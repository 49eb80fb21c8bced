#include "commands/project/import_copy.hpp"
#include "utils/json/value.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "persistence/active_root.hpp"
#include "persistence/dirs.hpp"
#include "persistence/media/import.hpp"
#include "persistence/media/media_audit.hpp"
#include "persistence/project_support.hpp"
#include "ipc/bind.hpp"
#include "ipc/dispatch.hpp"
#include "state/app/app_state.hpp"
#include "state/project_sessions.hpp"
#include "state/project_watcher.hpp"
#include "utils/atomic_write.hpp"
#include "utils/fresh_file_copy.hpp"
#include "utils/log_span.hpp"
#include "utils/path_components.hpp"
#include "utils/rename_noreplace.hpp"
#include "utils/unique_fd.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::project::import_copy {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavik_app_lib::commands::project::import_copy";
// A name that another writer takes between our choice and the rename makes
// us choose again; beyond this many rounds the folder is too busy to share.
constexpr int kPlacementRounds = 16;

std::optional<fs::path> canonical_of(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return canonical;
}

bool has_prefix(const fs::path& path, const fs::path& prefix) {
    std::string rest;
    return utils::strip_path_prefix(path.native(), prefix.native(), rest);
}

bool is_regular_at(const fs::path& path) {
    struct ::stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Whether both paths (links followed) are one file; none when either cannot
// be examined.
std::optional<bool> same_file_on_disk(const fs::path& a, const fs::path& b) {
    struct ::stat sa {};
    struct ::stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return std::nullopt;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

TavikError io_text(int error_number) { return TavikError::io(os_error_text(error_number)); }

// What a copy failure tells the page. An online-only cloud file that cannot
// be fetched times out (macOS reports 60 or 81 there; Linux has no such
// files, and its 60 and 81 mean other things, so only the timeout counts).
TavikError copy_failure(const fs::path& source, const std::error_code& error) {
    if (error.value() == ETIMEDOUT) return error_kind::CloudFileUnavailable{display(source)};
    return TavikError::from_io(error, os_error_text(error.value()));
}

struct Staged {
    fs::path file;
    std::uint64_t bytes = 0;
};

// The staging half of a copy: a new ".part" file in `.tavik/cache/import`
// holding the source's bytes and permission bits.
Result<Staged> stage_copy(const fs::path& project_root, const fs::path& source) {
    const fs::path folder = project_root / ".tavik" / "cache" / "import";
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(io_text(ec.value()));
    Staged staged{folder / (utils::Uuid::v4().to_string() + ".part"), 0};
    if (auto copied = utils::copy_into_fresh_file(source, staged.file); !copied) {
        ::unlink(staged.file.c_str());
        const std::error_code& error = copied.error();
        const std::string number = error.value() != 0 ? fmt::format("Some({})", error.value()) : "None";
        media_audit::record("import-copy-failed", source,
                            fmt::format("errno={} {}", number, os_error_text(error.value())));
        return std::unexpected(copy_failure(source, error));
    }
    struct ::stat info {};
    if (::stat(staged.file.c_str(), &info) == 0) staged.bytes = static_cast<std::uint64_t>(info.st_size);
    return staged;
}

Result<std::uint64_t> place_replacing(const Staged& staged, const fs::path& destination) {
    state::stamp_project_self_write(destination);
    if (::rename(staged.file.c_str(), destination.c_str()) != 0) {
        const int error = errno;
        ::unlink(staged.file.c_str());
        return std::unexpected(io_text(error));
    }
    return staged.bytes;
}

// Places the staged copy under a free name of `folder`, never over an entry
// that appeared after the name was chosen.
Result<fs::path> place_under_free_name(const Staged& staged, const fs::path& folder, const std::string& name) {
    for (int round = 0; round < kPlacementRounds; ++round) {
        auto destination = import::unique_destination_in_dir(folder, name);
        if (!destination) {
            ::unlink(staged.file.c_str());
            return std::unexpected(std::move(destination.error()));
        }
        state::stamp_project_self_write(*destination);
        auto renamed = utils::rename_noreplace(staged.file, *destination);
        if (renamed) return std::move(*destination);
        if (renamed.error() == std::errc::file_exists || renamed.error() == std::errc::directory_not_empty) continue;
        ::unlink(staged.file.c_str());
        return std::unexpected(io_text(renamed.error().value()));
    }
    ::unlink(staged.file.c_str());
    return std::unexpected(io_text(EEXIST));
}

std::string relative_to(const fs::path& path, const fs::path& root) {
    std::string rest;
    if (utils::strip_path_prefix(path.native(), root.native(), rest)) return rest;
    return path.native();
}

std::string file_name_text(const fs::path& path, std::string_view fallback) {
    const fs::path name = path.filename();
    if (name.empty()) return std::string(fallback);
    return utils::lossy_utf8(name.native());
}

runtime::Task<Result<CopyMediaIntoProjectFolderResult>> copy_command(std::shared_ptr<state::ProjectSession> session,
                                                                     CopyMediaIntoProjectFolderRequest request) {
    std::string shown = json::to_text(request).value_or(std::string());
    const log::Span span(log::Level::info, std::string(kLogTarget), "copy_media_into_project_folder",
                         {{"request", std::move(shown)}});
    auto state = session->shared_state();
    co_return co_await copy_media_into_project_folder_for_state(*state, std::move(request));
}

}  // namespace

std::expected<std::size_t, std::error_code> fill_chunk(int fd, std::span<char> chunk) {
    std::size_t filled = 0;
    while (filled < chunk.size()) {
        const ssize_t n = ::read(fd, chunk.data() + filled, chunk.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    return filled;
}

bool same_file_contents(const fs::path& a, const fs::path& b) {
    struct ::stat sa {};
    struct ::stat sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
    const auto ca = canonical_of(a);
    const auto cb = canonical_of(b);
    if (ca && cb && *ca == *cb) return true;
    const utils::UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
    const utils::UniqueFd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fa || !fb) return false;
    std::vector<char> chunk_a(kCompareChunk);
    std::vector<char> chunk_b(kCompareChunk);
    for (;;) {
        auto na = fill_chunk(fa.get(), chunk_a);
        auto nb = fill_chunk(fb.get(), chunk_b);
        if (!na || !nb || *na != *nb) return false;
        if (*na == 0) return true;
        if (std::memcmp(chunk_a.data(), chunk_b.data(), *na) != 0) return false;
    }
}

bool is_project_copy(const fs::path& project_root, const fs::path& path) {
    const fs::path root = canonical_of(project_root).value_or(project_root);
    if (!has_prefix(path, project_root) && !has_prefix(path, root)) return false;
    const auto canonical = canonical_of(path);
    if (!canonical) return false;
    return has_prefix(*canonical, root) && !has_prefix(*canonical, root / ".tavik");
}

bool is_in_sidecar(const fs::path& project_root, const fs::path& path) {
    const fs::path root = canonical_of(project_root).value_or(project_root);
    const fs::path resolved = canonical_of(path).value_or(path);
    return has_prefix(resolved, root / ".tavik");
}

namespace detail {

std::optional<std::string> bin_copy_among(std::span<const std::string* const> file_paths, const fs::path& source,
                                          const fs::path& project_root) {
    const auto canonical_source = canonical_of(source);
    const bool source_is_copy = canonical_source && is_project_copy(project_root, *canonical_source);
    const std::string* best = nullptr;
    for (const std::string* file : file_paths) {
        const fs::path candidate(*file);
        if (!is_project_copy(project_root, candidate)) continue;
        if (!source_is_copy) {
            const auto same = same_file_on_disk(source, candidate);
            if (!same || *same) continue;
        }
        if (best != nullptr && utils::compare_path_components(*file, *best) >= 0) continue;
        if (!same_file_contents(source, candidate)) continue;
        best = file;
    }
    if (best == nullptr) return std::nullopt;
    return *best;
}

}  // namespace detail

Result<std::uint64_t> staged_copy(const fs::path& project_root, const fs::path& source, const fs::path& destination) {
    auto staged = stage_copy(project_root, source);
    if (!staged) return std::unexpected(std::move(staged.error()));
    return place_replacing(*staged, destination);
}

Result<CopyMediaIntoProjectFolderResult> copy_media_into_project_folder_inner(
    const CopyMediaIntoProjectFolderRequest& request) {
    const fs::path project_root(request.project_root);
    const fs::path source(request.source_path);
    std::error_code ec;
    if (!fs::is_directory(project_root, ec)) {
        return std::unexpected(TavikError::io("Project root is not a directory: " + request.project_root));
    }
    auto lock = acquire_workspace_lifecycle_lock(project_root);
    if (!lock) return std::unexpected(std::move(lock.error()));

    bool restored = false;
    if (!is_regular_at(source) && import::restore_from_orphans(source)) {
        media_audit::record("orphan-restore", source, "from=.orphans");
        restored = true;
    }
    if (!is_regular_at(source)) {
        return std::unexpected(TavikError::io("Source file not found: " + request.source_path));
    }
    if (auto safe = import::reject_unsafe_relative_dir(fs::path(request.destination_relative_dir)); !safe) {
        return std::unexpected(std::move(safe.error()));
    }
    const fs::path root = fs::canonical(project_root, ec);
    if (ec) return std::unexpected(io_text(ec.value()));
    fs::create_directories(root / request.destination_relative_dir, ec);
    if (ec) return std::unexpected(io_text(ec.value()));
    const fs::path folder = fs::canonical(root / request.destination_relative_dir, ec);
    if (ec) return std::unexpected(io_text(ec.value()));
    if (!has_prefix(folder, root)) return std::unexpected(TavikError::io("Destination is outside the project root"));

    const std::string name = import::safe_import_file_name(request.desired_file_name);
    const fs::path candidate = folder / name;
    fs::path destination;
    bool made = false;
    if (request.reuse_identical && same_file_contents(source, candidate)) {
        destination = candidate;
        const auto same = same_file_on_disk(source, candidate);
        if (!same || *same) {
            // The name holds the source itself (a second link of it, say):
            // the project gets a file of its own in its place.
            if (auto copied = staged_copy(root, source, candidate); !copied) {
                return std::unexpected(std::move(copied.error()));
            }
        }
    } else {
        auto staged = stage_copy(root, source);
        if (!staged) return std::unexpected(std::move(staged.error()));
        auto placed = place_under_free_name(*staged, folder, name);
        if (!placed) return std::unexpected(std::move(placed.error()));
        destination = std::move(*placed);
        made = true;
        media_audit::record("bin-copy", destination,
                            fmt::format("from={} bytes={}", request.source_path, staged->bytes));
    }
    return CopyMediaIntoProjectFolderResult{destination.native(), relative_to(destination, root),
                                            file_name_text(destination, name), restored, made};
}

runtime::Task<Result<CopyMediaIntoProjectFolderResult>> copy_media_into_project_folder_for_state(
    state::app::AppState& state, CopyMediaIntoProjectFolderRequest request) {
    auto guard = co_await state.project.lifecycle->lock();
    const std::optional<std::string> open_root = co_await media_actions::active_project_root(state);
    if (!open_root) co_return std::unexpected(TavikError::edit_rejected("no project is open"));
    std::error_code ec;
    const fs::path open_canonical = fs::canonical(*open_root, ec);
    if (ec) co_return std::unexpected(io_text(ec.value()));
    const fs::path requested_canonical = fs::canonical(request.project_root, ec);
    if (ec) co_return std::unexpected(io_text(ec.value()));
    if (open_canonical != requested_canonical) {
        co_return std::unexpected(TavikError::edit_rejected("project changed while saving AI Studio media"));
    }
    if (request.reuse_identical) {
        std::optional<std::string> reused;
        {
            auto project = co_await state.project.project.read();
            reused = bin_copy_with_same_bytes(project->media_items, fs::path(request.source_path),
                                              fs::path(request.project_root));
        }
        if (reused) {
            const fs::path file(*reused);
            const fs::path canonical_file = canonical_of(file).value_or(file);
            const fs::path canonical_root =
                canonical_of(request.project_root).value_or(fs::path(request.project_root));
            co_return CopyMediaIntoProjectFolderResult{*reused, relative_to(canonical_file, canonical_root),
                                                       file_name_text(file, ""), false};
        }
    }
    auto work = [request = std::move(request)] { return copy_media_into_project_folder_inner(request); };
    try {
        co_return co_await runtime::spawn_blocking(std::move(work));
    } catch (const std::exception& e) {
        co_return std::unexpected(TavikError::internal(fmt::format("copy task panicked: {}", e.what())));
    }
}

Result<void> register_import_copy_commands(ipc::CommandDispatcher& dispatcher) {
    return ipc::bind_command(dispatcher, "copy_media_into_project_folder", &copy_command, ipc::arg::session("state"),
                             ipc::arg::json<CopyMediaIntoProjectFolderRequest>("request"));
}

}  // namespace tavik::commands::project::import_copy

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::commands::project::import_copy::CopyMediaIntoProjectFolderRequest);
TAVIK_JSON_INSTANTIATE(tavik::commands::project::import_copy::CopyMediaIntoProjectFolderResult);
