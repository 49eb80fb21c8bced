#pragma once
// The HTML font registry: every face of the render font folders (imported
// fonts, project font folders) as a content-addressed web font file, the
// script that loads them into an HTML page, and the faces the font picker
// shows. One process-wide registry behind one reader-writer lock; writers
// swap whole lists.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "fonts/metadata.hpp"
#include "utils/json/json.hpp"

namespace tavik::fonts {

// One face as the HTML engine loads it.
struct FontSource {
    std::string family;
    std::string weight;
    std::string style;
    std::string source;  // url(data:font/ttf;base64,…)
    friend bool operator==(const FontSource&, const FontSource&) = default;
};

// One face as the font picker shows it: its web font file in the cache.
struct PickerFontSource {
    std::string family;
    std::string weight;
    std::string style;
    std::string path;  // native path bytes; writing refuses a path that is not UTF-8
    friend bool operator==(const PickerFontSource&, const PickerFontSource&) = default;
};

struct FontFileEntry {
    std::filesystem::path path;
    std::vector<std::string> families;  // sorted by bytes, no duplicates
    friend bool operator==(const FontFileEntry&, const FontFileEntry&) = default;
};

struct CollectedFonts {
    std::vector<FontSource> renderer_sources;
    std::vector<PickerFontSource> picker_sources;
    std::vector<FontFileEntry> files;
};

// Reads the folders and writes the missing web font files; touches no
// registry state. Fails on a folder that exists but cannot be listed and on
// cache writes.
Result<CollectedFonts> collect_fonts(const std::vector<std::filesystem::path>& dirs,
                                     const std::filesystem::path& cache_dir);

// collect_fonts, then swaps the new lists in; the revision changes only when
// the loading script does. On failure the registry is left as it was.
Result<void> refresh(const std::vector<std::filesystem::path>& dirs,
                     const std::filesystem::path& cache_dir);

// The catalogue's family list; the revision changes when it differs.
void set_families(std::vector<std::string> families);

std::vector<PickerFontSource> sources(std::string_view family);
std::vector<std::filesystem::path> files_holding(const std::set<std::string>& families);
std::uint64_t revision();
// The current loading script (empty before the first refresh).
std::shared_ptr<const std::string> script();

FontSource renderer_source(const FontFace& face, std::string_view web_font_bytes);
std::vector<FontSource> font_sources(const std::vector<FontFace>& faces, Bytes data);
// The page script that registers every source as a FontFace and sets
// window.__tavikFontsReady; "<" is escaped so it can stand in a <script>.
Result<std::string> loading_script(const std::vector<FontSource>& sources);

}  // namespace tavik::fonts

template <>
struct tavik::json::Codec<tavik::fonts::FontSource>
    : tavik::json::Record<tavik::fonts::FontSource, "FontSource"> {
    using S = tavik::fonts::FontSource;
    static constexpr auto fields = std::tuple{
        field<"family">(&S::family),
        field<"weight">(&S::weight),
        field<"style">(&S::style),
        field<"source">(&S::source),
    };
};

template <>
struct tavik::json::Codec<tavik::fonts::PickerFontSource>
    : tavik::json::Record<tavik::fonts::PickerFontSource, "PickerFontSource"> {
    using S = tavik::fonts::PickerFontSource;
    static constexpr auto fields = std::tuple{
        field<"family">(&S::family),
        field<"weight">(&S::weight),
        field<"style">(&S::style),
        field<"path">(&S::path),
    };
};

// Compiled once, in html.cpp.
TAVIK_JSON_EXTERN(tavik::fonts::FontSource);
TAVIK_JSON_EXTERN(tavik::fonts::PickerFontSource);
