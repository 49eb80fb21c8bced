#include "mlt_engine/keyframe_index.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <limits>
#include <system_error>
#include <thread>

#include "utils/named_thread.hpp"
#include "mlt_engine/thumbnail_timestamps_index.hpp"
#include "utils/log.hpp"

namespace tavik::mlt_engine {

namespace {
constexpr std::string_view kLogTarget = "tavik::mlt_engine::keyframe_index";
constexpr auto kScanLimit = std::chrono::seconds(120);
using Clock = std::chrono::steady_clock;
}  // namespace

std::optional<KeyframeIndex> KeyframeIndex::from_milliseconds(std::vector<std::uint32_t> list) {
    if (list.empty()) return std::nullopt;
    std::ranges::sort(list);
    list.erase(std::unique(list.begin(), list.end()), list.end());
    list.shrink_to_fit();
    return KeyframeIndex(std::move(list));
}

std::optional<std::uint32_t> KeyframeIndex::previous_keyframe_ms(std::uint32_t t) const {
    const auto after = std::ranges::upper_bound(milliseconds_, t);
    if (after == milliseconds_.begin()) return std::nullopt;
    return *(after - 1);
}

std::optional<double> KeyframeIndex::draft_source_secs(double s, double fps) const {
    if (milliseconds_.empty()) return std::nullopt;
    const double scaled = std::round(s * 1000.0);  // halves away from zero
    const std::uint32_t t = !(scaled > 0) ? 0u
                            : scaled >= 4294967295.0 ? std::numeric_limits<std::uint32_t>::max()
                                                     : static_cast<std::uint32_t>(scaled);
    const auto k = previous_keyframe_ms(t);
    if (!k) return std::nullopt;
    const double ks = *k / 1000.0;
    const double window = std::isfinite(fps) && fps > 1 ? 2.0 / fps : 0.08;
    const double shown = std::isnan(s) ? ks : std::max(s, ks);
    return std::min(ks + window, shown);
}

KeyframeIndexCache& KeyframeIndexCache::process() {
    static KeyframeIndexCache cache;
    return cache;
}

KeyframeLookup KeyframeIndexCache::lookup_or_build(const KeyframeProbe& probe, const std::filesystem::path& path) {
    {
        std::lock_guard held(mutex_);
        if (const auto it = states_.find(path); it != states_.end()) {
            if (const auto* ready = std::get_if<std::shared_ptr<const KeyframeIndex>>(&it->second)) {
                return {KeyframeLookup::State::Ready, *ready};
            }
            if (std::holds_alternative<Building>(it->second)) return {KeyframeLookup::State::Building, nullptr};
            if (Clock::now() - std::get<Failed>(it->second).at < retry_after_) {
                return {KeyframeLookup::State::Unavailable, nullptr};
            }
        }
        states_[path] = Building{};
        ++running_;
    }
    try {
        std::thread([this, probe, path] { build(probe, path); }).detach();
    } catch (const std::system_error&) {
        std::lock_guard held(mutex_);
        states_[path] = Failed{Clock::now()};
        --running_;
        idle_.notify_all();
        return {KeyframeLookup::State::Unavailable, nullptr};
    }
    return {KeyframeLookup::State::Building, nullptr};
}

void KeyframeIndexCache::warm(const KeyframeProbe& probe, const std::vector<std::filesystem::path>& paths) {
    for (const auto& path : paths) lookup_or_build(probe, path);
}

void KeyframeIndexCache::wait_for_builds() const {
    std::unique_lock held(mutex_);
    idle_.wait(held, [&] { return running_ == 0; });
}

void KeyframeIndexCache::build(KeyframeProbe probe, std::filesystem::path path) {
    session::set_current_thread_name("tavik-keyframe-index");
    const auto started = Clock::now();
    auto scanned = probe(path, kScanLimit);
    State next = Failed{Clock::now()};
    if (scanned) {
        auto index = KeyframeIndex::from_milliseconds(std::move(*scanned));
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
        log::info(kLogTarget, "keyframe index ready",
                  {{"path", path.string()},
                   {"keyframes", std::to_string(index ? index->milliseconds().size() : 0)},
                   {"elapsed_ms", std::to_string(elapsed.count())}});
        if (index) next = std::make_shared<const KeyframeIndex>(std::move(*index));
        else next = Failed{Clock::now()};
    } else {
        log::warn(kLogTarget, "keyframe scan failed", {{"path", path.string()}, {"error", scanned.error()}});
    }
    std::lock_guard held(mutex_);
    states_[path] = std::move(next);
    --running_;
    idle_.notify_all();
}

}  // namespace tavik::mlt_engine
