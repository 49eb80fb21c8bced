#include "preview/gpu/band_pool.hpp"

#include <algorithm>

namespace tavik::preview::gpu {

BandPool::BandPool(unsigned workers) {
    threads_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

BandPool::~BandPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

void BandPool::take_bands(const Band& band, std::uint32_t rows, std::uint32_t band_rows, std::uint64_t pass) {
    for (;;) {
        std::uint32_t index;
        {
            std::lock_guard lock(mutex_);
            if (pass_ != pass || next_band_ >= bands_) return;
            index = next_band_++;
        }
        const std::uint32_t first = index * band_rows;
        band(first, std::min(rows, first + band_rows));
        bool all = false;
        {
            std::lock_guard lock(mutex_);
            all = ++finished_ == bands_;
        }
        if (all) done_.notify_all();
    }
}

void BandPool::work() {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || (pass_ != seen && band_ != nullptr); });
        if (stopping_) return;
        seen = pass_;
        const Band* band = band_;
        const std::uint32_t rows = rows_;
        const std::uint32_t band_rows = band_rows_;
        ++busy_workers_;
        lock.unlock();
        take_bands(*band, rows, band_rows, seen);
        lock.lock();
        if (--busy_workers_ == 0) done_.notify_all();
    }
}

void BandPool::run(std::uint32_t rows, const Band& band, std::uint32_t band_rows) {
    if (rows == 0) return;
    band_rows = std::max<std::uint32_t>(band_rows, 1);
    const std::uint32_t bands = (rows + band_rows - 1) / band_rows;
    if (threads_.empty() || bands == 1) {
        band(0, rows);
        return;
    }
    std::lock_guard one_pass(run_mutex_);
    std::uint64_t pass;
    {
        std::lock_guard lock(mutex_);
        band_ = &band;
        rows_ = rows;
        band_rows_ = band_rows;
        next_band_ = 0;
        bands_ = bands;
        finished_ = 0;
        pass = ++pass_;
    }
    wake_.notify_all();
    take_bands(band, rows, band_rows, pass);
    std::unique_lock lock(mutex_);
    // The band function lives on the caller's stack: wait until no worker
    // still holds it, not only until every band is drawn.
    done_.wait(lock, [&] { return finished_ == bands_ && busy_workers_ == 0; });
    band_ = nullptr;
}

BandPool& band_pool() {
    static BandPool pool(std::clamp(std::thread::hardware_concurrency(), 1u, 8u) - 1);
    return pool;
}

}  // namespace tavik::preview::gpu
