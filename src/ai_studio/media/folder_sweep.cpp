#include "ai_studio/media/folder_sweep.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include "persistence/media/media_audit.hpp"
#include "utils/font_util.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"

namespace tavik::commands::ai_studio_media {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSweepLogTarget = "ai_studio_media";

// A preserved name is drawn again while the one drawn exists or cannot be
// checked; a folder that answers so many times in a row is not going to
// settle, and the file then simply stays where it is until the next sweep.
constexpr int kPreservedNameAttempts = 16;

TavikError sweep_io_error(const std::error_code& ec) { return TavikError::io(os_error_text(ec.value())); }

// Whether something (a link included) has that name: false for a free
// name, none when the check itself fails.
std::optional<bool> name_taken(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) return true;
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return std::nullopt;
}

fs::path preserved_name(const fs::path& file_name) {
    std::string stem = file_name.stem().string();
    if (stem.empty() || !fonts::is_valid_utf8(stem)) stem = "artifact";
    std::string extension = file_name.extension().string();
    if (!fonts::is_valid_utf8(extension)) extension.clear();
    return stem + ".preserved-" + utils::Uuid::v4().to_string() + extension;
}

}  // namespace

SweepClock system_sweep_clock() {
    return [] { return std::chrono::system_clock::now(); };
}

void restore_kept_orphans(const fs::path& folder, const KeySet& keep) {
    std::error_code ec;
    fs::directory_iterator it(folder / kOrphansDir, ec);
    if (ec) return;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return;
        const fs::path quarantined = it->path();
        const fs::path name = quarantined.filename();
        const auto key = media_file_key(name);
        if (!key || !keep.contains(*key)) continue;
        const fs::path destination = folder / name;
        if (name_taken(destination) != false) continue;
        std::error_code rename_ec;
        fs::rename(quarantined, destination, rename_ec);
        if (rename_ec) continue;
        project::media_audit::record("sweep-restore", destination, "from=" + quarantined.string());
        clear_sweep_candidate(folder, name);
    }
}

void clear_all_sweep_candidates(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder / kSweepCandidatesDir, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        log::warn(kSweepLogTarget, "ai studio sweep: could not clear candidates: " + os_error_text(ec.value()));
    }
}

void clear_sweep_candidate(const fs::path& folder, const fs::path& file_name) {
    std::error_code ignored;
    fs::remove(folder / kSweepCandidatesDir / file_name, ignored);
}

bool sweep_grace_elapsed(const fs::path& folder, const fs::path& file_name, const SweepClock& now) {
    const fs::path candidates = folder / kSweepCandidatesDir;
    std::error_code ec;
    fs::create_directories(candidates, ec);
    if (ec) return false;
    const fs::path marker = candidates / file_name;
    const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::close(fd);
        return false;  // nominated just now
    }
    if (errno != EEXIST) return false;
    const auto nominated = fs::last_write_time(marker, ec);
    if (ec) return false;
    const auto since = now() - std::chrono::file_clock::to_sys(nominated);
    if (since < decltype(since)::zero()) return false;
    return std::chrono::floor<std::chrono::seconds>(since) >= kSweepGrace;
}

bool move_to_orphans_quarantine(const fs::path& path) {
    const fs::path parent = path.parent_path();
    const fs::path name = path.filename();
    if (parent.empty() || name.empty()) return false;
    const fs::path orphans = parent / kOrphansDir;
    std::error_code ec;
    fs::create_directories(orphans, ec);
    if (ec) return false;
    const fs::path destination = orphans / name;
    if (name_taken(destination) == false) {
        fs::rename(path, destination, ec);
        return !ec;
    }
    // An older quarantined file holds the name: it steps aside first.
    for (int attempt = 0; attempt < kPreservedNameAttempts; ++attempt) {
        const fs::path aside = orphans / preserved_name(name);
        if (name_taken(aside) != false) continue;
        fs::rename(destination, aside, ec);
        if (ec) return false;
        fs::rename(path, destination, ec);
        return !ec;
    }
    return false;
}

Result<std::uint32_t> sweep_dir(const fs::path& folder, const KeySet& keep, bool nominate_nothing,
                                const SweepClock& now) {
    std::error_code ec;
    const bool exists = fs::exists(folder, ec);
    if (ec) return std::unexpected(sweep_io_error(ec));
    if (!exists) return 0u;
    restore_kept_orphans(folder, keep);
    if (nominate_nothing) {
        clear_all_sweep_candidates(folder);
        return 0u;
    }
    std::uint32_t moved = 0;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(sweep_io_error(ec));
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return std::unexpected(sweep_io_error(ec));
        std::error_code type_ec;
        if (it->is_directory(type_ec)) continue;  // links followed: `.orphans` and friends too
        const fs::path entry = it->path();
        const fs::path name = entry.filename();
        const auto key = media_file_key(name);
        if (!key) continue;
        if (keep.contains(*key)) {
            clear_sweep_candidate(folder, name);
            continue;
        }
        if (sweep_grace_elapsed(folder, name, now) && move_to_orphans_quarantine(entry)) {
            project::media_audit::record("sweep-quarantine", entry, "to=orphans reason=unreferenced-after-grace");
            clear_sweep_candidate(folder, name);
            ++moved;
        }
    }
    if (ec) return std::unexpected(sweep_io_error(ec));
    return moved;
}

}  // namespace tavik::commands::ai_studio_media
