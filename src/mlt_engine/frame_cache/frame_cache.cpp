#include "mlt_engine/frame_cache/frame_cache.hpp"

#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "mlt_engine/frame_cache/ownership.hpp"
#include "utils/log.hpp"

namespace tavik::mlt_engine {

namespace {
constexpr std::string_view kLogTarget = "tavik::mlt_engine::frame_cache";
}

MltFrameCache::MltFrameCache(std::filesystem::path root, std::uint64_t memory_budget,
                             std::uint64_t disk_budget)
    : root_(std::move(root)), memory_budget_(memory_budget), disk_budget_(disk_budget) {}

namespace {

constexpr std::string_view kLockFileName = ".tavik-mlt-frame-cache.lock";
constexpr std::string_view kLiveFileName = ".tavik-mlt-frame-cache.live";

// Empties one stale version folder: only when it is the cache's own, not in
// use (its lock can be taken, no live file), and only of the cache's own file
// names. Answers whether the folder is gone.
bool prune_folder(const std::filesystem::path& folder) {
    if (!frame_cache::is_owned(folder)) return false;
    std::error_code ec;
    if (std::filesystem::exists(folder / kLiveFileName, ec) || ec) return false;
    const auto lock_path = folder / kLockFileName;
    const int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock < 0) return false;
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        return false;  // another process still uses it
    }
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& path = it->path();
        if (frame_cache::is_cache_file(path) || frame_cache::is_temp_file(path)) {
            if (auto removed = frame_cache::remove_if_present(path); !removed) {
                log::warn(kLogTarget, "could not remove an old frame cache file",
                          {{"path", path.string()}, {"error", removed.error().message()}});
            }
        }
    }
    const bool released = frame_cache::release_directory(folder).has_value();
    (void)frame_cache::remove_if_present(lock_path);
    ::close(lock);
    // Fails, and keeps the folder, when anything not ours is left in it.
    return released && std::filesystem::remove(folder, ec) && !ec;
}

}  // namespace

void MltFrameCache::prune_other_versions(const std::filesystem::path& root) {
    // Only a version folder inside a "frames" folder has siblings that are
    // other versions; anything else is left alone.
    const auto frames = root.parent_path();
    if (root.empty() || root.filename().empty() || frames.filename() != "frames") return;
    std::error_code ec;
    std::size_t removed = 0;
    for (std::filesystem::directory_iterator it(frames, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& entry = *it;
        std::error_code type_error;
        if (entry.path().filename() == root.filename() || entry.is_symlink(type_error) ||
            !entry.is_directory(type_error)) {
            continue;
        }
        if (prune_folder(entry.path())) ++removed;
    }
    if (removed > 0) {
        log::info(kLogTarget, "Removed other app versions' MLT frame cache files",
                  {{"count", std::to_string(removed)}});
    }
}

void MltFrameCache::store(const std::string& key, Frame frame) {
    if (!frame) return;
    const std::uint64_t size = frame->size();
    if (size > memory_budget_) return;
    auto [it, inserted] = memory_.try_emplace(key, frame);
    if (!inserted) {
        memory_used_ -= it->second->size();
        it->second = frame;
    }
    memory_used_ += size;
    // Over budget: drop other frames, oldest key order first, until it fits.
    for (auto victim = memory_.begin(); memory_used_ > memory_budget_ && victim != memory_.end();) {
        if (victim->first == key) {
            ++victim;
            continue;
        }
        memory_used_ -= victim->second->size();
        victim = memory_.erase(victim);
    }
}

MltFrameCache::Frame MltFrameCache::find(const std::string& key) const {
    const auto it = memory_.find(key);
    return it == memory_.end() ? nullptr : it->second;
}

void MltFrameCache::clear_memory() {
    memory_.clear();
    memory_used_ = 0;
}

std::expected<void, std::error_code> MltFrameCache::remove_session_frames() { return {}; }

}  // namespace tavik::mlt_engine
