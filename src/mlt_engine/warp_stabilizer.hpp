#pragma once
// The warp stabiliser's analysis coordinator: queues stabilisation analyses
// and keeps their results in its cache folder. The analysis worker is not
// part of this build yet; the coordinator only holds its folder, so the
// start-up still makes (and fails on) the folder it will use.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "error.hpp"

namespace tavik::mlt_engine {

class WarpStabilizerAnalysisCoordinator {
public:
    static Result<std::shared_ptr<WarpStabilizerAnalysisCoordinator>> start(std::filesystem::path cache_dir) {
        return std::make_shared<WarpStabilizerAnalysisCoordinator>(std::move(cache_dir));
    }
    explicit WarpStabilizerAnalysisCoordinator(std::filesystem::path cache_dir) : cache_dir_(std::move(cache_dir)) {}
    const std::filesystem::path& cache_dir() const { return cache_dir_; }

    // Stops every running analysis and drops the cached and pending ones.
    // No analysis is kept in memory yet; the count lets callers see that a
    // clear happened. Never fails.
    void clear() { clears_.fetch_add(1); }
    std::uint64_t clears() const { return clears_.load(); }

private:
    std::filesystem::path cache_dir_;
    std::atomic<std::uint64_t> clears_{0};
};

}  // namespace tavik::mlt_engine
