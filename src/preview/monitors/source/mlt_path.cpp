#include "preview/monitors/source/mlt_path.hpp"

#include <chrono>
#include <cstring>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "preview/monitors/source/graphic_playback.hpp"
#include "preview/monitors/source/source_support.hpp"
#include "html_composition/frames.hpp"
#include "platform/app_handle.hpp"
#include "preview/metal_preview_state.hpp"
#include "utils/log.hpp"
#include "utils/path_components.hpp"

namespace tavik::commands::metal_preview::source {

namespace {

constexpr std::string_view kMltPathLogTarget = "tavik_app_lib::commands::metal_preview::source::mlt_path";

struct ComponentLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return utils::compare_path_components(a, b) < 0;
    }
};

struct ShownSet {
    std::mutex mutex;
    std::set<std::string, ComponentLess> paths;  // guarded by mutex
};

ShownSet& shown_set() {
    static auto* set = new ShownSet;
    return *set;
}

bool raised(const ScrubCancel& cancel) { return cancel && cancel->load(std::memory_order_acquire); }

std::string elapsed_ms(std::chrono::steady_clock::time_point since) {
    return fmt::format("{:.3f}",
                       std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count());
}

}  // namespace

bool graphic_shown(const std::string& path) {
    std::lock_guard lock(shown_set().mutex);
    return shown_set().paths.contains(path);
}

void mark_graphic_shown(const std::string& path) {
    std::lock_guard lock(shown_set().mutex);
    shown_set().paths.insert(path);
}

std::optional<GraphicFrame> render_graphic_scrub(const std::string& path, const ScrubCancel& cancel, double seconds) {
    namespace hf = html_composition_frames;
    std::optional<hf::HtmlFrame> raster;
    // The engine may have no frame ready on the first ask; a cancelled
    // scrub makes no further attempt.
    for (int attempt = 0; attempt < 2 && !raster; ++attempt) {
        if (raised(cancel)) return std::nullopt;
        auto placed = hf::render_placed_result(path, std::nullopt, seconds);
        if (placed) raster = std::move(*placed);
    }
    if (!raster) {
        if (raised(cancel)) return std::nullopt;
        raster = hf::render(path, seconds);
    }
    if (!raster) return std::nullopt;
    return graphic_frame_of(*raster);
}

std::span<const std::uint8_t> packed_bgra(const mlt::timeline::BgraFrame& frame, std::vector<std::uint8_t>& scratch) {
    const std::size_t row = std::size_t{frame.width} * 4;
    const auto bytes = frame.bytes.bytes();
    if (frame.stride == 0 || frame.stride == row) return bytes.first(std::min(bytes.size(), row * frame.height));
    scratch.assign(row * frame.height, 0);
    for (std::uint32_t y = 0; y < frame.height; ++y) {
        const std::size_t from = y * frame.stride;
        if (from + row > bytes.size()) break;
        std::memcpy(scratch.data() + y * row, bytes.data() + from, row);
    }
    return scratch;
}

std::expected<SourcePull, std::string> MltSourceDriver::pull(const std::string& media_path) {
    const auto start = std::chrono::steady_clock::now();
    std::expected<SourcePull, std::string> pulled;
    // A graphic played by its clock wins over any render session playback
    // of the same path.
    if (auto graphic = graphic_playback::pull(media_path)) {
        pulled = std::move(*graphic);
    } else if (auto sessions = app_ ? app_->managed().get<mlt_engine::session::MltSourceSessionManager>() : nullptr) {
        auto session_pull = sessions->pull_playback(media_path);
        if (session_pull) {
            pulled = std::move(*session_pull);
        } else {
            pulled = std::unexpected(session_pull.error().message());
        }
    } else {
        pulled = std::unexpected(std::string(kNoSourceSession));
    }
    if (log::enabled(log::Level::debug, kMltPathLogTarget)) {
        log::debug(kMltPathLogTarget, "source playback pull timing",
                   {{"elapsed_ms", elapsed_ms(start)}, {"fresh", pulled && pulled->frame ? "true" : "false"}});
    }
    return pulled;
}

std::expected<void, std::string> MltSourceDriver::present(const mlt::timeline::BgraFrame& frame) {
    const auto start = std::chrono::steady_clock::now();
    auto state = app_ ? app_->managed().get<preview::MetalPreviewState>() : nullptr;
    if (!state) return std::unexpected(preview::MetalPreviewError::not_initialized().to_string());
    std::vector<std::uint8_t> scratch;
    auto shown = state->render_source_bgra_frame(packed_bgra(frame, scratch), frame.width, frame.height);
    if (log::enabled(log::Level::debug, kMltPathLogTarget)) {
        log::debug(kMltPathLogTarget, "source playback present timing", {{"elapsed_ms", elapsed_ms(start)}});
    }
    if (!shown) return std::unexpected(shown.error().to_string());
    return {};
}

std::expected<void, std::string> MltSourceDriver::restart(const std::string& media_path, double seconds) {
    if (graphic_playback::is_playing(media_path)) {
        (void)graphic_playback::start(media_path, seconds);
        return {};
    }
    auto sessions = app_ ? app_->managed().get<mlt_engine::session::MltSourceSessionManager>() : nullptr;
    if (!sessions) return std::unexpected(std::string(kNoSourceSession));
    auto started = sessions->start_playback_with_resume(media_path, false, seconds);
    if (!started) return std::unexpected(started.error().message());
    return {};
}

}  // namespace tavik::commands::metal_preview::source
