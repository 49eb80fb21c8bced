#include "proxy/validation.hpp"

#include <cmath>
#include <fmt/format.h>
#include <system_error>

#include "media/probe.hpp"
#include "media_catalog/proxy.hpp"
#include "media_catalog/proxy_identity.hpp"
#include "utils/log.hpp"
#include "utils/hash.hpp"
#include "utils/utf8.hpp"

namespace tavik::commands::proxy {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kValidationLogTarget = "tavik_app_lib::commands::proxy::validation";

bool all_hex(std::string_view text) {
    for (char c : text) {
        if (utils::hex_digit_value(c) < 0) return false;
    }
    return true;
}

std::string bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace

fs::path temp_path_for(const fs::path& final_path, const utils::Uuid& id) {
    const fs::path name = final_path.filename();
    std::string stem = name.has_stem() ? utils::lossy_utf8(name.stem().native()) : std::string();
    if (stem.empty()) stem = "proxy";
    const std::string ext = name.has_extension() ? utils::lossy_utf8(name.extension().native()) : std::string();
    std::string staged = stem + "." + id.to_simple_string() + ".tmp";
    if (ext.size() > 1) staged += ext;  // the extension keeps its dot
    const fs::path folder = final_path.has_parent_path() ? final_path.parent_path() : fs::path(".");
    return folder / staged;
}

bool is_staging_name(std::string_view file_name) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = file_name.find('.', start);
        parts.push_back(file_name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        if (parts[i] != "tmp" || i + 2 < parts.size()) continue;
        const std::string_view before = parts[i - 1];
        if (before.size() == 32 && all_hex(before)) return true;
    }
    return false;
}

double expected_proxy_rate(const types::MediaItem& item, types::ProxyProfile profile) {
    if (profile != types::ProxyProfile::Quality) return 24.0;
    const double fps = item.media_info.fps;
    return std::isfinite(fps) && fps > 0 ? fps : 24.0;
}

Result<void> validate_proxy_for_dimensions(const mlt::MltRuntime& runtime, const fs::path& path,
                                           const types::MediaItem& item, types::ProxyProfile profile,
                                           std::uint32_t width, std::uint32_t height) {
    auto probed = media::probe_media_with_metadata_at(runtime, utils::lossy_utf8(path.native()));
    if (!probed) {
        return std::unexpected(
            TavikError::edit_rejected("proxy validation failed \u2014 probe error: " + probed.error().to_string()));
    }
    const types::MediaInfo& got = probed->media_info;
    const double efps = expected_proxy_rate(item, profile);
    const bool source_audio = item.media_info.has_audio;
    if (got.duration <= 0 || got.height != height || got.width != width ||
        std::abs(got.pixel_aspect_ratio - 1.0) > 0.0001 || std::abs(got.fps - efps) > 0.05 ||
        (source_audio && !got.has_audio)) {
        return std::unexpected(TavikError::edit_rejected(fmt::format(
            "proxy validation failed \u2014 got {}x{} PAR {:.4f} at {:.3f} fps (duration {:.3f}s, audio {}), "
            "expected {}x{} PAR 1 at {:.3f} fps (audio {})",
            got.width, got.height, got.pixel_aspect_ratio, got.fps, got.duration, bool_text(got.has_audio), width,
            height, efps, bool_text(source_audio))));
    }
    const double source_duration = item.media_info.duration;
    if (std::abs(got.duration - source_duration) > std::max(2.0 / efps, 0.1)) {
        return std::unexpected(TavikError::edit_rejected(
            fmt::format("proxy validation failed \u2014 duration {:.3f}s differs from source {:.3f}s", got.duration,
                        source_duration)));
    }
    return {};
}

Result<void> validate_proxy_for(const mlt::MltRuntime& runtime, const fs::path& path, const types::MediaItem& item,
                                types::ProxyProfile profile) {
    const auto size = mlt_engine::proxy::proxy_dimensions(item, profile);
    return validate_proxy_for_dimensions(runtime, path, item, profile, size.width, size.height);
}

void remove_incomplete(const fs::path& path) {
    std::error_code error;
    (void)fs::symlink_status(path, error);
    if (error) return;  // missing: nothing to do
    if (!fs::remove(path, error) && error) {
        log::warn(kValidationLogTarget, "failed to remove incomplete proxy",
                  {{"path", utils::lossy_utf8(path.native())}, {"error", error.message()}});
    }
}

runtime::Task<void> cleanup_incomplete(fs::path path) {
    auto work = [path = std::move(path)] { remove_incomplete(path); };
    co_await runtime::spawn_blocking(std::move(work));
}

runtime::Task<void> cleanup_all(std::vector<fs::path> paths) {
    auto work = [paths = std::move(paths)] {
        for (const fs::path& path : paths) remove_incomplete(path);
    };
    co_await runtime::spawn_blocking(std::move(work));
}

void sweep_orphan_staging(const fs::path& folder) {
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return;
        const std::string name = it->path().filename().native();
        if (utils::lossy_utf8(name) != name || !is_staging_name(name)) continue;  // UTF-8 names only
        log::info(kValidationLogTarget, "removing orphan proxy staging file",
                  {{"path", utils::lossy_utf8(it->path().native())}});
        remove_incomplete(it->path());
    }
}

}  // namespace tavik::commands::proxy
