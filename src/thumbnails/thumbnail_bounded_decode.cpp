#include "thumbnails/thumbnail_bounded_decode.hpp"

#include <exception>
#include <memory>
#include <optional>

#include <asio/post.hpp>
#include <fmt/format.h>

#include "runtime/sync.hpp"
#include "utils/process.hpp"

namespace tavik::commands::thumbnail {

namespace {

using Clock = std::chrono::steady_clock;

// What the waiter, the decode and the budget timer share.
struct Race {
    std::mutex mutex;
    bool done = false;                     // guarded by mutex
    std::optional<StripResult> result;     // guarded by mutex
    std::optional<OverdueDecode> overdue;  // guarded by mutex
    runtime::Notify wake;
};

runtime::Task<void> wake_after(std::shared_ptr<Race> race, Clock::duration budget) {
    co_await runtime::sleep_for(budget);
    race->wake.notify_one();
}

void run_decode(const std::shared_ptr<Race>& race, const StripDecode& decode, Clock::time_point deadline) {
    StripResult result;
    try {
        result = decode(deadline);
    } catch (const std::exception& e) {
        result = std::unexpected(std::string("AV decode worker join failed: ") + e.what());
    } catch (...) {
        result = std::unexpected(std::string("AV decode worker join failed: unknown panic"));
    }
    std::optional<OverdueDecode> overdue;
    {
        std::lock_guard lock(race->mutex);
        race->done = true;
        race->result = std::move(result);
        overdue.swap(race->overdue);
    }
    race->wake.notify_one();
    // `overdue` goes here, after the decode really ended.
}

}  // namespace

std::uint64_t DecodeStalls::count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

bool DecodeStalls::wait_for(std::uint64_t value, Clock::duration timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_ == value; });
}

void DecodeStalls::change(bool up) {
    {
        std::lock_guard lock(mutex_);
        count_ = up ? count_ + 1 : count_ - 1;
    }
    changed_.notify_all();
}

DecodeStalls& av_decode_stalls() {
    static DecodeStalls stalls;
    return stalls;
}

OverdueDecode::OverdueDecode(DecodeStalls& stalls) : stalls_(&stalls) { stalls_->change(true); }
OverdueDecode::OverdueDecode(OverdueDecode&& other) noexcept : stalls_(std::exchange(other.stalls_, nullptr)) {}
OverdueDecode& OverdueDecode::operator=(OverdueDecode&& other) noexcept {
    if (this != &other) {
        if (stalls_ != nullptr) stalls_->change(false);
        stalls_ = std::exchange(other.stalls_, nullptr);
    }
    return *this;
}
OverdueDecode::~OverdueDecode() {
    if (stalls_ != nullptr) stalls_->change(false);
}

std::string duration_text(Clock::duration duration) {
    using namespace std::chrono;
    if (duration % seconds(1) == Clock::duration::zero()) return fmt::format("{}s", duration_cast<seconds>(duration).count());
    if (duration % milliseconds(1) == Clock::duration::zero()) {
        return fmt::format("{}ms", duration_cast<milliseconds>(duration).count());
    }
    return fmt::format("{}s", duration_cast<std::chrono::duration<double>>(duration).count());
}

runtime::Task<StripResult> bounded_decode(StripDecode decode, Clock::duration budget, DecodeStalls* stalls) {
    DecodeStalls& counter = stalls != nullptr ? *stalls : av_decode_stalls();
    if (counter.count() != 0) co_return std::unexpected(std::string("an earlier AV decode is still stalled"));
    auto race = std::make_shared<Race>();
    const Clock::time_point deadline = Clock::now() + budget;
    asio::post(runtime::blocking_pool(),
               [race, decode = std::move(decode), deadline] { run_decode(race, decode, deadline); });
    runtime::spawn(wake_after(race, budget));
    co_await race->wake.notified();
    std::lock_guard lock(race->mutex);
    if (race->done) co_return std::move(*race->result);
    // The decode keeps its thread until it ends; it is counted until then.
    race->overdue.emplace(counter);
    co_return std::unexpected("AV decode exceeded " + duration_text(budget));
}

runtime::Task<StripResult> decode_strip_frames_bounded(std::string path, std::vector<double> times, PngSize size,
                                                       double tolerance, Clock::duration budget) {
    StripDecode decode = [path = std::move(path), times = std::move(times), size,
                          tolerance](Clock::time_point deadline) {
        auto background = utils::process::BackgroundQosGuard::enter();
        return decode_strip_frames(path, times, size.width, size.height, tolerance, deadline);
    };
    co_return co_await bounded_decode(std::move(decode), budget);
}

}  // namespace tavik::commands::thumbnail
