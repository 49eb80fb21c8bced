#include "commands/media/probe.hpp"

#include <mutex>

namespace tavik::commands::media {

namespace {

struct ProbeRuntimeCell {
    std::mutex mutex;
    std::optional<mlt::MltRuntime> runtime;
};

ProbeRuntimeCell& cell() {
    // Lives until the process ends, like the runtime it holds.
    static auto* cell = new ProbeRuntimeCell();
    return *cell;
}

}  // namespace

void install_probe_runtime(const mlt::MltRuntime& runtime) {
    auto& probe = cell();
    std::lock_guard held(probe.mutex);
    if (!probe.runtime) probe.runtime = runtime;
}

std::optional<mlt::MltRuntime> probe_runtime() {
    auto& probe = cell();
    std::lock_guard held(probe.mutex);
    return probe.runtime;
}

}  // namespace tavik::commands::media
