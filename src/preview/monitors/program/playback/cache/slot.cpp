#include "preview/monitors/program/playback/cache/slot.hpp"

#include <cmath>

#include "preview/monitors/program/playback/cache/playback_frame_cache.hpp"
#include "platform/app_handle.hpp"

namespace tavik::commands::metal_preview::program::playback::cache {

TavikError superseded_start() {
    return TavikError{error_kind::PlaybackError{"program playback start was superseded by a newer request"}};
}

PlaybackFrameCacheSlot::PlaybackFrameCacheSlot() = default;
PlaybackFrameCacheSlot::~PlaybackFrameCacheSlot() = default;

runtime::Task<std::optional<StartToken>> PlaybackFrameCacheSlot::issue_start_token_if_current(
    std::optional<std::uint64_t> generation, std::function<bool()> still_current) {
    StartGuard gate = co_await start_gate_.lock();
    if (still_current && !still_current()) co_return std::nullopt;
    if (generation) {
        // An equal generation is the page repeating its latest request.
        if (*generation < latest_generation_.load(std::memory_order_acquire)) co_return std::nullopt;
        latest_generation_.store(*generation, std::memory_order_seq_cst);
    }
    const StartToken token = counter_.fetch_add(1, std::memory_order_seq_cst) + 1;
    latest_.store(token, std::memory_order_seq_cst);
    // Wakes every request waiting for the start lock: it may be superseded.
    start_notification_.notify_all();
    co_return token;
}

runtime::Task<std::optional<StartToken>> PlaybackFrameCacheSlot::issue_start_token_for_generation(
    std::optional<std::uint64_t> generation) {
    co_return co_await issue_start_token_if_current(generation, {});
}

StartToken PlaybackFrameCacheSlot::issue_start_token() {
    // Without a generation or predicate nothing can refuse the token.
    return runtime::block_on(issue_start_token_for_generation(std::nullopt)).value_or(0);
}

runtime::Task<void> PlaybackFrameCacheSlot::withdraw_start(StartToken token) {
    StartGuard gate = co_await start_gate_.lock();
    StartToken expected = token;
    latest_.compare_exchange_strong(expected, published_.load(std::memory_order_acquire), std::memory_order_seq_cst);
}

runtime::Task<PlaybackFrameCacheSlot::StartGuard> PlaybackFrameCacheSlot::lock_start(StartToken /*token*/) {
    co_return co_await start_lock_.lock();
}

// Where a helper task leaves the start lock it acquired for a waiter; a
// waiter that gave up marks the box, and the lock is released at once.
struct PlaybackFrameCacheSlot::LockBox {
    std::mutex mutex;
    bool abandoned = false;         // guarded by mutex
    std::optional<StartGuard> guard;  // guarded by mutex
};

namespace {
template <typename Box>
runtime::Task<void> acquire_start_lock_into(runtime::AsyncMutex& start_lock, WakeAll& wake, std::shared_ptr<Box> box) {
    runtime::AsyncMutex::Guard guard = co_await start_lock.lock();
    {
        std::lock_guard lock(box->mutex);
        if (box->abandoned) co_return;  // the guard releases the lock
        box->guard = std::move(guard);
    }
    wake.notify_all();
}
}  // namespace

runtime::Task<std::optional<PlaybackFrameCacheSlot::StartGuard>> PlaybackFrameCacheSlot::lock_start_if_latest(
    StartToken token) {
    if (StartGuard now = start_lock_.try_lock(); now.owns_lock()) co_return std::optional<StartGuard>(std::move(now));
    auto box = std::make_shared<LockBox>();
    runtime::spawn(acquire_start_lock_into<LockBox>(start_lock_, start_notification_, box));
    for (;;) {
        const std::uint64_t seen = start_notification_.seen();
        {
            std::lock_guard lock(box->mutex);
            if (box->guard) co_return std::move(box->guard);
            if (!is_latest(token)) {
                box->abandoned = true;
                co_return std::nullopt;
            }
        }
        co_await start_notification_.wait(seen);
    }
}

void PlaybackFrameCacheSlot::begin_preroll(StartToken token, double position) {
    auto lock = preroll_mutex_.lock_or_poison();
    preroll_ = Preroll{token, position};
}

void PlaybackFrameCacheSlot::end_preroll(StartToken token) {
    {
        auto lock = preroll_mutex_.lock_or_poison();
        if (preroll_ && preroll_->token == token) preroll_.reset();
    }
    preroll_notification_.notify_all();
}

PrerollMatch PlaybackFrameCacheSlot::preroll_matching(double position) {
    auto lock = preroll_mutex_.lock_or_poison();
    if (!preroll_) return PrerollMatch{};
    return PrerollMatch{std::fabs(preroll_->position - position) <= 0.5, preroll_->token};
}

runtime::Task<bool> PlaybackFrameCacheSlot::wait_preroll(StartToken token,
                                                         std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const std::uint64_t seen = preroll_notification_.seen();
        {
            auto lock = preroll_mutex_.lock_or_poison();
            if (!preroll_ || preroll_->token != token) co_return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) co_return false;
        co_await preroll_notification_.wait_until(seen, deadline);
    }
}

std::unique_ptr<PlaybackFrameCache> PlaybackFrameCacheSlot::swap_cache(std::unique_ptr<PlaybackFrameCache> next) {
    auto lock = cache_mutex_.lock_or_poison();
    std::swap(cache_, next);
    return next;
}

void PlaybackFrameCacheSlot::install(std::unique_ptr<PlaybackFrameCache> cache) {
    // The replaced cache is dropped here, outside the cache mutex.
    (void)swap_cache(std::move(cache));
}

PlaybackFrameCacheSlot::StartGuard PlaybackFrameCacheSlot::lock_gate_blocking() {
    return runtime::block_on(start_gate_.lock());
}

bool PlaybackFrameCacheSlot::install_if_latest(StartToken token, std::unique_ptr<PlaybackFrameCache> cache) {
    std::unique_ptr<PlaybackFrameCache> dropped;
    bool installed = false;
    {
        StartGuard gate = lock_gate_blocking();
        if (is_latest(token)) {
            dropped = swap_cache(std::move(cache));
            installed = true;
        } else {
            dropped = std::move(cache);
        }
    }
    return installed;
}

std::unique_ptr<PlaybackFrameCache> PlaybackFrameCacheSlot::take() { return swap_cache(nullptr); }

std::unique_ptr<PlaybackFrameCache> PlaybackFrameCacheSlot::take_if(
    const std::function<bool(const PlaybackFrameCache&)>& matches) {
    auto lock = cache_mutex_.lock_or_poison();
    if (!cache_ || !matches(*cache_)) return nullptr;
    return std::move(cache_);
}

bool PlaybackFrameCacheSlot::has_cache() {
    auto lock = cache_mutex_.lock_or_poison();
    return cache_ != nullptr;
}

std::unique_ptr<PlaybackFrameCache> PlaybackFrameCacheSlot::take_reusable_if(
    StartToken token, const std::function<bool(const PlaybackFrameCache&)>& reusable) {
    std::unique_ptr<PlaybackFrameCache> cache = take();
    if (!cache || !reusable(*cache)) return nullptr;
    cache->adopt_start(token);
    return cache;
}

std::unique_ptr<PlaybackFrameCache> PlaybackFrameCacheSlot::take_reusable(const ReuseRequest& request) {
    return take_reusable_if(request.token, [&](const PlaybackFrameCache& cache) {
        return request.app != nullptr && cache.is_reusable_for(*request.app, request.sequence_id, request.revision,
                                                               request.effects, request.pregrade,
                                                               request.preview_divisor);
    });
}

void PlaybackFrameCacheSlot::clear() { (void)take(); }

void PlaybackFrameCacheSlot::clear_if_start(StartToken token) {
    std::unique_ptr<PlaybackFrameCache> dropped;
    auto lock = cache_mutex_.lock_or_poison();
    if (cache_ && cache_->start_token() == token) dropped = std::move(cache_);
    // `dropped` is declared before the guard, so the cache goes after the
    // mutex is released.
}

runtime::Task<void> PlaybackFrameCacheSlot::cleanup_abandoned_start(StartToken token) {
    StartGuard gate = co_await start_gate_.lock();
    if (token == published_.load(std::memory_order_acquire)) co_return;
    clear_if_start(token);
    StartToken expected = token;
    latest_.compare_exchange_strong(expected, published_.load(std::memory_order_acquire), std::memory_order_seq_cst);
}

namespace {
runtime::Task<void> run_cleanup(std::shared_ptr<PlaybackFrameCacheSlot> slot, StartToken token) {
    co_await slot->cleanup_abandoned_start(token);
}
}  // namespace

StartTokenCleanup::StartTokenCleanup(std::shared_ptr<PlaybackFrameCacheSlot> slot, StartToken token)
    : slot_(std::move(slot)), token_(token) {}

StartTokenCleanup::StartTokenCleanup(StartTokenCleanup&& other) noexcept
    : slot_(std::move(other.slot_)), token_(other.token_), armed_(std::exchange(other.armed_, false)) {}

StartTokenCleanup::~StartTokenCleanup() {
    if (armed_ && slot_) runtime::spawn(run_cleanup(slot_, token_));
}

std::function<bool()> latest_start_check(platform::AppHandle& app, StartToken token) {
    return [slot = app.managed().get<PlaybackFrameCacheSlot>(), token] { return slot && slot->is_latest(token); };
}

runtime::Task<runtime::AsyncMutex::Guard> stop_program_playback_while_start_gated(PlaybackFrameCacheSlot& slot) {
    const std::optional<StartToken> token = co_await slot.issue_start_token_for_generation(std::nullopt);
    runtime::AsyncMutex::Guard held = co_await slot.lock_start(token.value_or(0));
    PlaybackFrameCacheSlot* target = &slot;
    const StartToken mine = token.value_or(0);
    auto stop = [target, mine] {
        std::unique_ptr<PlaybackFrameCache> dropped;
        (void)target->with_latest_start_blocking(mine, [&] {
            dropped = target->take();
            (void)target->exchange_published_token(0);
        });
    };
    co_await runtime::spawn_blocking(std::move(stop));
    co_return held;
}

}  // namespace tavik::commands::metal_preview::program::playback::cache
