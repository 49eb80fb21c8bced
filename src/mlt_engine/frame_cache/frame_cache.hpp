#pragma once
// The MLT frame cache: rendered frames by key, in memory up to a budget and
// on disk under the frame root. One per process, shared by every window.

#include <cstdint>
#include <expected>
#include <system_error>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavik::mlt_engine {

class MltFrameCache {
public:
    using Frame = std::shared_ptr<const std::vector<std::uint8_t>>;

    MltFrameCache(std::filesystem::path root, std::uint64_t memory_budget, std::uint64_t disk_budget);
    MltFrameCache(const MltFrameCache&) = delete;
    MltFrameCache& operator=(const MltFrameCache&) = delete;

    // Removes the frame folders that other application versions left beside
    // `root` (the folders next to it under the same "frames" folder).
    // Failures are logged, never reported.
    static void prune_other_versions(const std::filesystem::path& root);

    void store(const std::string& key, Frame frame);
    Frame find(const std::string& key) const;

    // Drops every frame of the memory tier and resets its counters. Never
    // fails.
    void clear_memory();
    // Removes the frames this session stored in the disk tier. Frames are
    // kept in memory only so far, so there is nothing on disk to remove.
    std::expected<void, std::error_code> remove_session_frames();
    std::size_t memory_frames() const { return memory_.size(); }
    std::uint64_t memory_used() const { return memory_used_; }

    const std::filesystem::path& root() const { return root_; }
    std::uint64_t memory_budget() const { return memory_budget_; }
    std::uint64_t disk_budget() const { return disk_budget_; }

private:
    std::filesystem::path root_;
    std::uint64_t memory_budget_;
    std::uint64_t disk_budget_;
    std::uint64_t memory_used_ = 0;
    std::map<std::string, Frame> memory_;
};

}  // namespace tavik::mlt_engine
