#include "mlt_engine/frame_cache/frame_cache.hpp"

#include "mlt_engine/frame_cache/disk.hpp"
#include "utils/log.hpp"

namespace tavik::mlt_engine {

namespace {
constexpr std::string_view kLogTarget = "tavik::mlt_engine::frame_cache";
}

MltFrameCache::MltFrameCache(std::filesystem::path frame_root, std::uint64_t memory_budget,
                             std::uint64_t disk_quota)
    : memory_budget_(memory_budget), disk_(frame_cache::MltFrameDisk::create(std::move(frame_root), disk_quota)) {}

std::size_t MltFrameCache::prune_other_versions(const std::filesystem::path& frame_root) {
    const auto removed = frame_cache::disk::prune_other_versions(frame_root);
    if (removed > 0) {
        log::info(kLogTarget, "Removed other app versions' MLT frame cache files",
                  {{"removed", std::to_string(removed)}});
    }
    return removed;
}

}  // namespace tavik::mlt_engine
