#include "mlt_engine/idle_clock.hpp"

namespace tavik::mlt_engine {

namespace {

class SteadyIdleClock final : public IdleClock {
public:
    Instant now() const override { return std::chrono::steady_clock::now(); }
    std::optional<std::chrono::nanoseconds> poll_interval() const override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<const IdleClock> steady_idle_clock() {
    static const auto clock = std::make_shared<const SteadyIdleClock>();
    return clock;
}

}  // namespace tavik::mlt_engine
