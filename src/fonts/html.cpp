#include "fonts/html.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <unordered_set>

#include "platform/invoke_bridge.hpp"
#include "utils/atomic_write.hpp"
#include "utils/hash.hpp"

namespace tavik::fonts {

namespace fs = std::filesystem;

namespace {

struct Registry {
    std::vector<std::string> families;
    std::vector<PickerFontSource> picker_sources;
    std::vector<FontFileEntry> files;
    std::shared_ptr<const std::string> script = std::make_shared<const std::string>();
    std::uint64_t revision = 0;
};

std::shared_mutex& registry_lock() {
    static std::shared_mutex lock;
    return lock;
}

Registry& registry() {
    static Registry value;
    return value;
}

// The first 8 bytes, little-endian, of BLAKE3 over the script and each
// family followed by a zero byte. Called with the write lock held.
void update_revision(Registry& r) {
    utils::Blake3 hasher;
    hasher.update(*r.script);
    for (const std::string& family : r.families) {
        hasher.update(family);
        hasher.update(std::string_view("\0", 1));
    }
    const utils::Digest32 digest = hasher.finish();
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | digest[std::size_t(i)];
    r.revision = value;
}

TavikError io_error(const std::error_code& ec, const std::string& what) {
    return TavikError::from_io(ec, what + ": " + ec.message() + " (os error " +
                                       std::to_string(ec.value()) + ")");
}

bool is_served_extension(const fs::path& path) {
    std::string ext = path.extension().string();
    if (ext.empty()) return false;
    ext.erase(0, 1);
    std::ranges::transform(ext, ext.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    });
    return ext == "ttf" || ext == "otf" || ext == "ttc";
}

// Sorted component by component, each compared by its bytes.
bool path_less(const fs::path& a, const fs::path& b) {
    return std::ranges::lexicographical_compare(a, b, [](const fs::path& x, const fs::path& y) {
        return x.native() < y.native();
    });
}

struct DigestHash {
    std::size_t operator()(const utils::Digest32& d) const {
        std::size_t out;
        std::memcpy(&out, d.data(), sizeof out);
        return out;
    }
};

// The cached web font file, written once: equal bytes always have one name.
Result<fs::path> cached_web_font(const fs::path& cache_dir, const utils::Digest32& digest,
                                 std::string_view bytes) {
    std::error_code ec;
    fs::create_directories(cache_dir, ec);
    if (ec) return std::unexpected(io_error(ec, "create " + cache_dir.string()));
    const fs::path target = cache_dir / (utils::hex(digest) + ".ttf");
    if (fs::is_regular_file(target, ec)) return target;
    auto written = utils::write_bytes_atomic_blocking(target, bytes, std::nullopt);
    if (!written) return std::unexpected(written.error().to_tavik_error());
    return target;
}

}  // namespace

FontSource renderer_source(const FontFace& face, std::string_view web_font_bytes) {
    return {face.family, face.weight, face.style,
            "url(data:font/ttf;base64," + platform::bridge::base64_encode(web_font_bytes) + ")"};
}

std::vector<FontSource> font_sources(const std::vector<FontFace>& faces, Bytes data) {
    std::vector<FontSource> out;
    for (const FontFace& face : faces) {
        if (auto bytes = web_font(data, face.index)) out.push_back(renderer_source(face, *bytes));
    }
    return out;
}

Result<std::string> loading_script(const std::vector<FontSource>& sources) {
    auto text = json::to_text(sources);
    if (!text) return std::unexpected(TavikError::io(text.error().to_string()));
    std::string escaped;
    escaped.reserve(text->size());
    for (char c : *text) {
        if (c == '<') {
            escaped += "\\u003c";
        } else {
            escaped += c;
        }
    }
    return "window.__tavikFontsReady = Promise.all((" + escaped +
           ").map(async f => {const face = new FontFace(f.family, f.source, "
           "{weight:f.weight,style:f.style});await face.load(); document.fonts.add(face); }))"
           ".then(() => true);";
}

Result<CollectedFonts> collect_fonts(const std::vector<fs::path>& dirs, const fs::path& cache_dir) {
    std::vector<fs::path> paths;
    for (const fs::path& dir : dirs) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec);
        if (ec == std::errc::no_such_file_or_directory) continue;
        if (ec) return std::unexpected(io_error(ec, "list " + dir.string()));
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            paths.push_back(it->path());
        }
    }
    std::ranges::sort(paths, path_less);

    CollectedFonts out;
    std::unordered_set<utils::Digest32, DigestHash> files_seen;
    std::unordered_set<utils::Digest32, DigestHash> web_fonts_seen;
    for (const fs::path& path : paths) {
        std::error_code ec;
        if (!is_served_extension(path) || !fs::is_regular_file(path, ec)) continue;
        const auto bytes = read_font_file(path);
        if (!bytes) continue;
        const auto data = as_bytes(*bytes);
        std::vector<FontFace> found = faces(data);
        if (!found.empty()) {
            std::vector<std::string> families;
            for (const FontFace& face : found) families.push_back(face.family);
            std::ranges::sort(families);
            families.erase(std::unique(families.begin(), families.end()), families.end());
            out.files.push_back({path, std::move(families)});
        }
        if (!files_seen.insert(utils::blake3(*bytes)).second) continue;
        for (const FontFace& face : found) {
            const auto web = web_font(data, face.index);
            if (!web) continue;
            const utils::Digest32 digest = utils::blake3(*web);
            if (!web_fonts_seen.insert(digest).second) continue;
            auto file = cached_web_font(cache_dir, digest, *web);
            if (!file) return std::unexpected(std::move(file.error()));
            out.picker_sources.push_back({face.family, face.weight, face.style, file->native()});
            out.renderer_sources.push_back(renderer_source(face, *web));
        }
    }
    return out;
}

Result<void> refresh(const std::vector<fs::path>& dirs, const fs::path& cache_dir) {
    auto collected = collect_fonts(dirs, cache_dir);
    if (!collected) return std::unexpected(std::move(collected.error()));
    auto built = loading_script(collected->renderer_sources);
    if (!built) return std::unexpected(std::move(built.error()));

    std::unique_lock lock(registry_lock());
    Registry& r = registry();
    r.files = std::move(collected->files);
    r.picker_sources = std::move(collected->picker_sources);
    if (*built != *r.script) {
        r.script = std::make_shared<const std::string>(std::move(*built));
        update_revision(r);
    }
    return {};
}

void set_families(std::vector<std::string> families) {
    std::unique_lock lock(registry_lock());
    Registry& r = registry();
    if (families == r.families) return;
    r.families = std::move(families);
    update_revision(r);
}

std::vector<PickerFontSource> sources(std::string_view family) {
    std::shared_lock lock(registry_lock());
    std::vector<PickerFontSource> out;
    for (const PickerFontSource& source : registry().picker_sources) {
        if (source.family == family) out.push_back(source);
    }
    return out;
}

std::vector<fs::path> files_holding(const std::set<std::string>& families) {
    std::shared_lock lock(registry_lock());
    std::vector<fs::path> out;
    for (const FontFileEntry& entry : registry().files) {
        if (std::ranges::any_of(entry.families, [&](const std::string& f) { return families.contains(f); })) {
            out.push_back(entry.path);
        }
    }
    return out;
}

std::uint64_t revision() {
    std::shared_lock lock(registry_lock());
    return registry().revision;
}

std::shared_ptr<const std::string> script() {
    std::shared_lock lock(registry_lock());
    return registry().script;
}

}  // namespace tavik::fonts
