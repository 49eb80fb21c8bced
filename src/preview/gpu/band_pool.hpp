#pragma once
// The worker pool that runs a drawing pass over row bands: the caller and
// the workers take bands until none is left, and the call returns when every
// band is drawn. One pass at a time; callers from several threads queue, so
// a band must never start a pass of its own (it would wait for itself).
//
//   band_pool().run(height, [&](std::uint32_t first, std::uint32_t last) { draw(first, last); });

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavik::preview::gpu {

class BandPool {
public:
    explicit BandPool(unsigned workers);
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    using Band = std::function<void(std::uint32_t first, std::uint32_t last)>;
    // Rows [0, rows) in bands of `band_rows`.
    void run(std::uint32_t rows, const Band& band, std::uint32_t band_rows = 16);

private:
    void work();
    // Draws bands of the current pass until none is left; under no lock.
    void take_bands(const Band& band, std::uint32_t rows, std::uint32_t band_rows, std::uint64_t pass);

    std::mutex run_mutex_;  // one pass at a time
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const Band* band_ = nullptr;  // guarded by mutex_
    std::uint32_t rows_ = 0;
    std::uint32_t band_rows_ = 1;
    std::uint32_t next_band_ = 0;
    std::uint32_t bands_ = 0;
    std::uint32_t finished_ = 0;
    std::uint32_t busy_workers_ = 0;
    std::uint64_t pass_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

// The preview's pool, started on first use.
BandPool& band_pool();

}  // namespace tavik::preview::gpu
