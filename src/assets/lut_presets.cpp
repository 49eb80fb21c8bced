#include "lut_presets.hpp"

#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include "utils/json/json.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

#ifndef TAVIK_SOURCE_LUT_DIR
#error "TAVIK_SOURCE_LUT_DIR names the source tree's resources/luts"
#endif
#ifndef TAVIK_INSTALL_DATADIR
#define TAVIK_INSTALL_DATADIR "share"
#endif

namespace tavik::lut_presets {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "tavik_app_lib::lut_presets";
// The manifest is ours, but a damaged install must not make us read a huge
// file into memory.
constexpr std::uintmax_t kMaxManifestBytes = 1024 * 1024;

std::string shown(const fs::path& path) { return utils::lossy_utf8(path.native()); }

// Set at most once; readers look at `g_dir_set` and then take no lock.
std::once_flag g_dir_once;
fs::path g_dir;
std::atomic<bool> g_dir_set{false};

using Manifest = std::map<std::string, std::string>;
std::once_flag g_manifest_once;
Manifest g_manifest;

std::optional<Manifest> read_manifest(const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec || size > kMaxManifestBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in.read(text.data(), static_cast<std::streamsize>(text.size())) ||
        in.peek() != std::char_traits<char>::eof()) {
        return std::nullopt;
    }
    auto manifest = json::from_text<Manifest>(text);
    if (!manifest) return std::nullopt;
    return std::move(*manifest);
}

const Manifest& manifest() {
    std::call_once(g_manifest_once, [] {
        const fs::path path = preset_dir() / "presets.json";
        if (auto read = read_manifest(path)) {
            g_manifest = std::move(*read);
        } else {
            log::warn(kLogTarget, "input LUT preset manifest unreadable", {{"path", shown(path)}});
        }
    });
    return g_manifest;
}

}  // namespace

std::expected<fs::path, std::string> installed_resource_dir() {
    std::error_code ec;
    const fs::path program = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::unexpected("cannot locate the program: " + ec.message());
    return program.parent_path().parent_path() / TAVIK_INSTALL_DATADIR / "tavik";
}

void set_preset_dir(platform::AppHandle&) { set_preset_dir_from(installed_resource_dir()); }

void set_preset_dir_from(const std::expected<fs::path, std::string>& resource_dir) {
    if (!resource_dir) {
        log::warn(kLogTarget, "could not resolve the resource directory",
                  {{"error", resource_dir.error()}});
        return;
    }
    const fs::path candidate = *resource_dir / "resources" / "luts";
    std::error_code ec;
    if (!fs::is_directory(candidate, ec)) {
        log::warn(kLogTarget, "bundled input LUT presets not found; presets will not apply",
                  {{"path", shown(candidate)}});
        return;
    }
    log::info(kLogTarget, "input LUT preset directory ready", {{"path", shown(candidate)}});
    std::call_once(g_dir_once, [&] {
        g_dir = candidate;
        g_dir_set.store(true, std::memory_order_release);
    });
}

fs::path preset_dir() {
    if (g_dir_set.load(std::memory_order_acquire)) return g_dir;
    return fs::path(TAVIK_SOURCE_LUT_DIR);
}

std::optional<fs::path> resolve(std::string_view name) {
    const Manifest& names = manifest();
    const auto found = names.find(std::string(name));
    if (found == names.end()) return std::nullopt;
    fs::path path = preset_dir() / found->second;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    return path;
}

}  // namespace tavik::lut_presets
