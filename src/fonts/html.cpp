#include "fonts/html.hpp"
#include "utils/json/value.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_set>

#include "utils/font_util.hpp"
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

bool is_served_extension(const fs::path& path) {
    const std::string ext = path.extension().native();
    if (ext.size() < 2) return false;
    const std::string lower = ascii_lower(ext.substr(1));
    return lower == "ttf" || lower == "otf" || lower == "ttc";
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

namespace {

// One served face as the loading script depends on it: its descriptors and
// the digest that names its web font bytes.
struct ServedFace {
    std::string family;
    std::string weight;
    std::string style;
    utils::Digest32 digest;
    friend bool operator==(const ServedFace&, const ServedFace&) = default;
};

struct Collected {
    CollectedFonts fonts;
    std::vector<ServedFace> served;  // parallel to fonts.picker_sources
};

// The script of the last refresh was built from these faces; a refresh that
// serves the same faces keeps it without encoding every font again.
std::optional<std::vector<ServedFace>>& served_faces() {
    static std::optional<std::vector<ServedFace>> value;
    return value;
}

Result<Collected> collect(const std::vector<fs::path>& dirs, const fs::path& cache_dir, bool with_sources) {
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

    Collected out;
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
            out.fonts.files.push_back({path, std::move(families)});
        }
        const utils::Digest32 file_digest = utils::blake3(*bytes);
        if (!files_seen.insert(file_digest).second) continue;
        const bool collection = is_collection(data);
        for (const FontFace& face : found) {
            // A single font is its own web font: no copy, no second hash.
            std::optional<std::string> cut;
            if (collection) {
                cut = web_font(data, face.index);
                if (!cut) continue;
            }
            const std::string_view web = collection ? std::string_view(*cut) : std::string_view(*bytes);
            const utils::Digest32 digest = collection ? utils::blake3(web) : file_digest;
            if (!web_fonts_seen.insert(digest).second) continue;
            auto file = cached_web_font(cache_dir, digest, web);
            if (!file) return std::unexpected(std::move(file.error()));
            out.fonts.picker_sources.push_back({face.family, face.weight, face.style, file->native()});
            out.served.push_back({face.family, face.weight, face.style, digest});
            if (with_sources) out.fonts.renderer_sources.push_back(renderer_source(face, web));
        }
    }
    return out;
}

// The renderer sources of served faces, read back from their cache files
// and checked against the digests that name them.
Result<std::vector<FontSource>> sources_from_cache(const Collected& collected) {
    std::vector<FontSource> out;
    for (std::size_t i = 0; i < collected.served.size(); ++i) {
        const ServedFace& face = collected.served[i];
        const fs::path path = collected.fonts.picker_sources[i].path;
        const auto bytes = read_font_file(path);
        if (!bytes || utils::blake3(*bytes) != face.digest) {
            return std::unexpected(TavikError::io("the web font " + path.string() + " changed while it was served"));
        }
        out.push_back({face.family, face.weight, face.style,
                       "url(data:font/ttf;base64," + platform::bridge::base64_encode(*bytes) + ")"});
    }
    return out;
}

}  // namespace

Result<CollectedFonts> collect_fonts(const std::vector<fs::path>& dirs, const fs::path& cache_dir) {
    auto collected = collect(dirs, cache_dir, true);
    if (!collected) return std::unexpected(std::move(collected.error()));
    return std::move(collected->fonts);
}

Result<void> refresh(const std::vector<fs::path>& dirs, const fs::path& cache_dir) {
    auto collected = collect(dirs, cache_dir, false);
    if (!collected) return std::unexpected(std::move(collected.error()));
    bool same_faces;
    {
        std::shared_lock lock(registry_lock());
        same_faces = served_faces() == collected->served;
    }
    std::optional<std::string> built;
    if (!same_faces) {
        auto sources = sources_from_cache(*collected);
        if (!sources) return std::unexpected(std::move(sources.error()));
        auto script_text = loading_script(*sources);
        if (!script_text) return std::unexpected(std::move(script_text.error()));
        built = std::move(*script_text);
    }

    std::unique_lock lock(registry_lock());
    Registry& r = registry();
    r.files = std::move(collected->fonts.files);
    r.picker_sources = std::move(collected->fonts.picker_sources);
    served_faces() = std::move(collected->served);
    if (built && *built != *r.script) {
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

// The codecs its header declares compiled once (TAVIK_JSON_EXTERN).
TAVIK_JSON_INSTANTIATE(tavik::fonts::FontSource);
TAVIK_JSON_INSTANTIATE(tavik::fonts::PickerFontSource);
