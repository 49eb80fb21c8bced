#include "tavik-mlt/src/media_probe/pixel_format.hpp"

#include <mutex>

#include "tavik-mlt/media_probe/support.hpp"
#include "tavik-mlt/src/module_loader.hpp"
#include "tavik-mlt/runtime.hpp"

namespace tavik::mlt::pixel_format {

namespace {
constexpr std::uint64_t kMaxAlphaTimeoutMs = 60'000;
constexpr const char* kSymbol = "tavik_probe_video_has_alpha";
}  // namespace

AlphaBinding load_alpha_probe(std::expected<DynamicLibrary, MltError> library) {
    return module_loader::bind_export<ProbeAlphaFn>(std::move(library), kSymbol);
}

std::expected<std::optional<bool>, MltError> probe_video_has_alpha_with(
    const AlphaBinding& binding, const std::filesystem::path& path, std::chrono::nanoseconds timeout) {
    using media_probe::probe_error;
    if (const auto* reason = std::get_if<std::string>(&binding)) {
        return std::unexpected(mlt_error_kind::PixelFormatAlphaUnavailable{*reason});
    }
    const auto timeout_ms = media_probe::whole_milliseconds(timeout);
    if (timeout_ms < 1 || timeout_ms > kMaxAlphaTimeoutMs) {
        return std::unexpected(probe_error(path, "alpha probe timeout must be within 1..=60000 milliseconds"));
    }
    auto resource = media_probe::regular_file_resource(path);
    if (!resource) return std::unexpected(std::move(resource.error()));
    const std::int32_t answer =
        std::get<AlphaProbe>(binding).function(resource->c_str(), static_cast<std::int32_t>(timeout_ms));
    switch (answer) {
        case 1: return true;
        case 0: return false;
        case -1: return std::nullopt;
        case -3:
            return std::unexpected(probe_error(path, "alpha probe exceeded " + std::to_string(timeout_ms) + " ms"));
        case -2: return std::unexpected(probe_error(path, "FFmpeg could not open or probe the file"));
        default:
            return std::unexpected(
                probe_error(path, "tavik_probe_video_has_alpha returned unexpected code " + std::to_string(answer)));
    }
}

}  // namespace tavik::mlt::pixel_format

namespace tavik::mlt {

std::expected<std::optional<bool>, MltError> MltRuntime::probe_video_has_alpha(
    const std::filesystem::path& path, std::chrono::nanoseconds timeout) const {
    static std::once_flag once;
    static pixel_format::AlphaBinding* binding = nullptr;
    std::call_once(once, [this] {
        binding = new pixel_format::AlphaBinding(
            pixel_format::load_alpha_probe(module_loader::open_analysis_library(*this)));
    });
    return pixel_format::probe_video_has_alpha_with(*binding, path, timeout);
}

}  // namespace tavik::mlt
