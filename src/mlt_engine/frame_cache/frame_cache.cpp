#include "mlt_engine/frame_cache/frame_cache.hpp"

#include <system_error>

#include "utils/log.hpp"

namespace tavik::mlt_engine {

namespace {
constexpr std::string_view kLogTarget = "tavik::mlt_engine::frame_cache";
}

MltFrameCache::MltFrameCache(std::filesystem::path root, std::uint64_t memory_budget,
                             std::uint64_t disk_budget)
    : root_(std::move(root)), memory_budget_(memory_budget), disk_budget_(disk_budget) {}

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
        if (entry.path().filename() == root.filename() || !entry.is_directory(type_error) ||
            entry.is_symlink(type_error)) {
            continue;
        }
        std::error_code remove_error;
        std::filesystem::remove_all(entry.path(), remove_error);
        if (remove_error) {
            log::warn(kLogTarget, "could not remove an old frame cache folder",
                      {{"path", entry.path().string()}, {"error", remove_error.message()}});
        } else {
            ++removed;
        }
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
