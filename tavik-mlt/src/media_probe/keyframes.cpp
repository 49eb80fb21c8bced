#include "tavik-mlt/src/media_probe/keyframes.hpp"

#include <mutex>

#include "tavik-mlt/media_probe/support.hpp"
#include "tavik-mlt/src/media_probe/timestamps.hpp"
#include "tavik-mlt/src/module_loader.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::mlt::keyframes {

namespace {
constexpr std::uint64_t kMaxKeyframeTimeoutMs = 600'000;
constexpr const char* kSymbol = "tavik_probe_keyframes_ms";
}  // namespace

KeyframeBinding load_keyframe_probe(std::expected<DynamicLibrary, MltError> library) {
    return module_loader::bind_export<ProbeKeyframesFn>(std::move(library), kSymbol);
}

std::expected<std::vector<std::uint32_t>, MltError> probe_keyframes_with(
    const KeyframeBinding& binding, const std::filesystem::path& path, std::chrono::nanoseconds timeout) {
    using media_probe::probe_error;
    if (const auto* reason = std::get_if<std::string>(&binding)) {
        return std::unexpected(probe_error(path, "keyframe scan unavailable: " + *reason));
    }
    const auto timeout_ms = media_probe::whole_milliseconds(timeout);
    if (timeout_ms < 1 || timeout_ms > kMaxKeyframeTimeoutMs) {
        return std::unexpected(probe_error(path, "keyframe scan timeout must be within 1..=600000 milliseconds"));
    }
    auto resource = media_probe::regular_file_resource(path);
    if (!resource) return std::unexpected(std::move(resource.error()));

    std::vector<std::uint32_t> slots(kKeyframeSlots, 0);
    const std::int32_t count = std::get<KeyframeProbe>(binding).function(
        resource->c_str(), static_cast<std::int32_t>(timeout_ms), slots.data(), kKeyframeSlots);
    switch (count) {
        case -4: return std::unexpected(probe_error(path, "tavik_probe_keyframes_ms rejected its arguments"));
        case -3:
            return std::unexpected(
                probe_error(path, "keyframe scan exceeded " + std::to_string(timeout_ms) + " ms"));
        case -2: return std::unexpected(probe_error(path, "FFmpeg could not open or probe the file"));
        default: break;
    }
    if (count < 0) {
        return std::unexpected(
            probe_error(path, "tavik_probe_keyframes_ms returned unexpected code " + std::to_string(count)));
    }
    // More keyframes than slots: the list would be incomplete, so none.
    if (count > kKeyframeSlots) return std::vector<std::uint32_t>{};
    slots.resize(static_cast<std::size_t>(count));
    return timestamps::sorted_unique(std::move(slots));
}

}  // namespace tavik::mlt::keyframes

namespace tavik::mlt {

std::expected<std::vector<std::uint32_t>, MltError> MltRuntime::probe_keyframe_timestamps(
    const std::filesystem::path& path, std::chrono::nanoseconds timeout) const {
    static std::once_flag once;
    static keyframes::KeyframeBinding* binding = nullptr;
    std::call_once(once, [this] {
        binding = new keyframes::KeyframeBinding(
            keyframes::load_keyframe_probe(module_loader::open_analysis_library(*this)));
    });
    return keyframes::probe_keyframes_with(*binding, path, timeout);
}

}  // namespace tavik::mlt
