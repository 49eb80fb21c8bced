// The font catalogue: the families of the system folders that the HTML
// engine can load, joined with the imported and project fonts it is served.

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include <fontconfig/fontconfig.h>
#include <nlohmann/json.hpp>

#include "commands/fonts.hpp"
#include "fonts/fonts_support.hpp"
#include "utils/font_util.hpp"
#include "html_engine/host.hpp"
#include "utils/log.hpp"

namespace tavik::commands::fonts {

using tavik::fonts::ascii_lower;
using tavik::fonts::is_valid_utf8;

namespace {

constexpr std::string_view kSystemUi = "system-ui";
// Deeper font trees than this are not real font folders but traps.
constexpr int kMaxFolderDepth = 32;

void add_faces(const fs::path& file, std::string_view label, Catalogue& catalogue) {
    const auto faces = tavik::fonts::from_path(file);
    if (faces.empty()) {
        if (label == "imported") return;
        if (auto family = font_family_from_metadata(file)) {
            catalogue[*family] = FontCandidate{std::string(label), {*family}};
        }
        return;
    }
    for (const auto& face : faces) {
        FontCandidate& entry = catalogue[face.family];
        entry.source = std::string(label);
        entry.names.insert(entry.names.end(), face.names.begin(), face.names.end());
        std::ranges::sort(entry.names);
        entry.names.erase(std::unique(entry.names.begin(), entry.names.end()), entry.names.end());
    }
}

using Visited = std::set<std::pair<dev_t, ino_t>>;

// Follows links like the plain walk, but enters each folder once (by device
// and inode) and stops at a depth no real font tree has, so a link loop ends.
void walk(const fs::path& dir, std::string_view label, Catalogue& catalogue, Visited& visited, int depth) {
    struct stat info {};
    if (depth > kMaxFolderDepth || ::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
    if (!visited.insert({info.st_dev, info.st_ino}).second) return;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path& path = it->path();
        std::error_code kind;
        if (fs::is_directory(path, kind)) {
            walk(path, label, catalogue, visited, depth + 1);
        } else if (is_supported_font_path(path)) {
            add_faces(path, label, catalogue);
        }
    }
}

bool same_path(const fs::path& a, const fs::path& b) {
    return std::ranges::equal(a, b, [](const fs::path& x, const fs::path& y) { return x.native() == y.native(); });
}

}  // namespace

bool is_supported_font_path(const fs::path& path) {
    const std::string ext = path.extension().native();
    if (ext.size() < 2 || !is_valid_utf8(ext)) return false;
    const std::string lower = ascii_lower(ext.substr(1));
    return lower == "ttf" || lower == "ttc" || lower == "otf" || lower == "dfont";
}

std::optional<std::string> font_family_from_metadata(const fs::path& /*path*/) { return std::nullopt; }

std::vector<fs::path> system_font_dirs() {
    std::vector<fs::path> out;
    // A configuration of its own, read afresh: the process-wide default is
    // cached at first use and would miss a changed FONTCONFIG_FILE. Its fonts
    // are never built, so its font folders are exactly the configured ones.
    FcConfig* config = FcInitLoadConfig();
    if (config == nullptr) return out;
    if (FcStrList* dirs = FcConfigGetFontDirs(config)) {
        while (FcChar8* dir = FcStrListNext(dirs)) out.emplace_back(reinterpret_cast<const char*>(dir));
        FcStrListDone(dirs);
    }
    FcConfigDestroy(config);
    return out;
}

void collect_font_families_from_dir(const fs::path& dir, std::string_view label, Catalogue& catalogue) {
    Visited visited;
    walk(dir, label, catalogue, visited, 0);
}

Result<Catalogue> system_font_families() {
    Catalogue catalogue;
    catalogue[std::string(kSystemUi)] = FontCandidate{"system", {}};
    for (const fs::path& dir : system_font_dirs()) collect_font_families_from_dir(dir, "system", catalogue);

    nlohmann::json probes = nlohmann::json::array();
    for (const auto& [family, candidate] : catalogue) probes.push_back({family, candidate.names});

    auto folder = PageFolder::create();
    if (!folder) return std::unexpected(folder.error());
    const fs::path page = folder->path() / "tavik-font-catalog.html";
    if (auto written = write_bytes_atomic_sync(page, "<!doctype html><meta charset=\"utf-8\">"); !written) {
        return std::unexpected(written.error());
    }
    auto composition = html_engine::Composition::open(html_engine::file_url(page), 256, 64);
    if (!composition) return std::unexpected(TavikError::internal(composition.error().to_string()));
    const std::string script =
        "Promise.all((" + probes.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
        ").map(async ([family,names]) => { try { await Promise.any(names.map(name => new "
        "FontFace('__tavikProbe', 'local(' + JSON.stringify(name) + ')').load())); return family; } "
        "catch { return null; } })).then(names => names.filter(Boolean))";
    auto value = composition->evaluate(script, std::chrono::seconds(30));
    if (!value) return std::unexpected(TavikError::internal(value.error().to_string()));
    auto usable = json::from_text<std::vector<std::string>>(*value);
    if (!usable) return std::unexpected(TavikError::internal(usable.error().to_string()));
    const std::set<std::string> loadable(usable->begin(), usable->end());
    std::erase_if(catalogue, [&](const auto& entry) {
        return entry.first != kSystemUi && !loadable.contains(entry.first);
    });
    return catalogue;
}

Result<std::vector<SystemFont>> scan_fonts(platform::AppHandle* app, Catalogue catalogue,
                                           const std::vector<fs::path>& dirs) {
    const auto before = tavik::fonts::revision();
    const auto imported = imported_font_dir();
    for (const fs::path& dir : dirs) {
        const bool is_imported = imported && same_path(dir, *imported);
        collect_font_families_from_dir(dir, is_imported ? "imported" : "project", catalogue);
    }
    auto cache = picker_font_cache();
    if (!cache) return std::unexpected(cache.error());
    if (auto refreshed = tavik::fonts::refresh(dirs, *cache); !refreshed) {
        log::warn(kFontsLogTarget, "HTML font registry refresh failed", {{"error", refreshed.error().to_string()}});
    }
    std::vector<std::string> families;
    for (const auto& [family, candidate] : catalogue) families.push_back(family);
    tavik::fonts::set_families(std::move(families));
    invalidate_font_renders(app, before);

    std::vector<SystemFont> out;
    for (auto& [family, candidate] : catalogue) {
        out.push_back({family, candidate.source, tavik::fonts::sources(family)});
    }
    return out;
}

}  // namespace tavik::commands::fonts
