#include "mlt_engine/keyframe_lookup.hpp"

#include <utility>

#include "tavik-mlt/runtime.hpp"

namespace tavik::mlt_engine {

KeyframeLookup lookup_or_build_keyframes(std::shared_ptr<const mlt::MltRuntime> runtime,
                                         const std::filesystem::path& path) {
    if (!runtime) return KeyframeLookup{};
    // The build runs on a thread of its own, which keeps the runtime alive.
    const KeyframeProbe probe = [runtime = std::move(runtime)](const std::filesystem::path& file,
                                                               std::chrono::nanoseconds limit)
        -> std::expected<std::vector<std::uint32_t>, std::string> {
        auto times = runtime->probe_keyframe_timestamps(file, limit);
        if (!times) return std::unexpected(times.error().message());
        return std::move(*times);
    };
    return KeyframeIndexCache::process().lookup_or_build(probe, path);
}

}  // namespace tavik::mlt_engine
