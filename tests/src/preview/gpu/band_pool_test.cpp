#include "preview/gpu/band_pool.hpp"

#include <atomic>
#include <future>
#include <vector>

#include <gtest/gtest.h>

namespace tavik::preview::gpu {
namespace {

// Every row is drawn exactly once, also with passes queued from several threads.
TEST(BandPool, EveryRowOnceAcrossConcurrentPasses) {
    BandPool pool(3);
    const auto pass = [&](std::uint32_t rows, std::uint32_t band_rows) {
        std::vector<std::atomic<int>> hits(rows);
        pool.run(
            rows,
            [&](std::uint32_t first, std::uint32_t last) {
                for (std::uint32_t r = first; r < last; ++r) hits[r].fetch_add(1);
            },
            band_rows);
        for (std::uint32_t r = 0; r < rows; ++r) {
            if (hits[r].load() != 1) return false;
        }
        return true;
    };
    EXPECT_TRUE(pass(1, 16));
    EXPECT_TRUE(pass(100, 7));
    std::vector<std::future<bool>> callers;
    for (int i = 0; i < 4; ++i) callers.push_back(std::async(std::launch::async, [&, i] { return pass(50 + i, 3); }));
    for (auto& c : callers) EXPECT_TRUE(c.get());
    BandPool alone(0);  // no workers: the caller draws everything
    std::uint32_t drawn = 0;
    alone.run(40, [&](std::uint32_t first, std::uint32_t last) { drawn += last - first; }, 4);
    EXPECT_EQ(drawn, 40u);
}

}  // namespace
}  // namespace tavik::preview::gpu
