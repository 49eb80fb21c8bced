#include "preview/program_picture.hpp"

#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "platform/app_handle.hpp"

namespace tavik::preview::program_picture {

namespace {

// All bits set is a NaN: no picture yet.
std::atomic<std::uint64_t> picture_secs_bits{std::numeric_limits<std::uint64_t>::max()};
std::atomic<std::uint64_t> recorded{0};
std::atomic<std::uint64_t> published{0};

}  // namespace

void record(double time_secs) {
    if (!std::isfinite(time_secs)) return;
    picture_secs_bits.store(std::bit_cast<std::uint64_t>(time_secs), std::memory_order_release);
    recorded.fetch_add(1, std::memory_order_acq_rel);
}

std::optional<double> read() {
    const double t = std::bit_cast<double>(picture_secs_bits.load(std::memory_order_acquire));
    if (std::isnan(t)) return std::nullopt;
    return t;
}

void publish(platform::AppHandle& app) {
    const std::uint64_t now = recorded.load(std::memory_order_acquire);
    // The swap lets concurrent publishers send at most one event per record.
    if (published.exchange(now, std::memory_order_acq_rel) == now) return;
    const double t = std::bit_cast<double>(picture_secs_bits.load(std::memory_order_acquire));
    if (!std::isfinite(t)) return;
    app.emit_all("program-picture", nlohmann::json{{"timeSecs", t}});
}

}  // namespace tavik::preview::program_picture
