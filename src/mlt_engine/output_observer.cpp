#include "mlt_engine/output_observer.hpp"

#include <variant>

namespace tavik::mlt_engine {

std::expected<void, std::string> WorkerOutputObserver::apply(const mlt::OutputChange& change) {
    auto [reply, applied] = mlt::Channel<OutputChangeApplied>::make();
    if (!worker_(OutputChangeRequest{change, std::move(reply)})) {
        return std::unexpected(std::string(mlt::kSendOnClosedChannel));
    }
    if (std::holds_alternative<OutputChangeApplied>(applied.receive())) return {};
    return std::unexpected(std::string(mlt::kReceiveOnClosedChannel));
}

}  // namespace tavik::mlt_engine
