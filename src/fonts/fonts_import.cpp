// Font import: a font file proven loadable by the HTML engine, copied under
// a content-derived name into the imported fonts folder, replacing earlier
// imports of the same faces.

#include <algorithm>
#include <sstream>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "commands/fonts.hpp"
#include "fonts/fonts_support.hpp"
#include "utils/font_util.hpp"
#include "html_engine/captions.hpp"
#include "html_engine/host.hpp"
#include "utils/atomic_write.hpp"
#include "utils/log.hpp"
#include "utils/read_file.hpp"

namespace tavik::commands::fonts {

using tavik::fonts::ascii_lower;
using tavik::fonts::io_error;
using tavik::fonts::is_valid_utf8;

namespace {

constexpr std::string_view kReplacedFile = "replaced.txt";

std::string unicode_lower(const std::string& text) {
    std::string out;
    icu::UnicodeString::fromUTF8(text).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

// The list of replaced imports holds one file name a line.
constexpr std::uintmax_t kMaxReplacedListBytes = 1 << 20;

std::vector<std::string> replaced_lines(const fs::path& dir) {
    std::vector<std::string> out;
    // Absent or unreadable, the list names nothing.
    const auto text = utils::read_file_bytes(dir / kReplacedFile, kMaxReplacedListBytes);
    if (!text) return out;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) out.push_back(std::move(line));
    }
    return out;
}

TavikError rejected(std::string_view reason) { return TavikError::edit_rejected(std::string(reason)); }

// Proves the HTML engine loads every face of the file from its data URL.
Result<void> probe_renderer(const std::vector<tavik::fonts::FontFace>& faces, const std::string& bytes) {
    auto script = tavik::fonts::loading_script(tavik::fonts::font_sources(faces, tavik::fonts::as_bytes(bytes)));
    if (!script) return std::unexpected(script.error());
    auto folder = PageFolder::create();
    if (!folder) return std::unexpected(folder.error());
    const fs::path page = folder->path() / (utils::blake3_hex(bytes) + ".html");
    const std::string content = "<!doctype html><meta charset=\"utf-8\"><script>" + *script + "</script>";
    if (auto written = write_bytes_atomic_sync(page, content); !written) return written;
    bool loaded = false;
    {
        auto composition = html_engine::Composition::open(html_engine::file_url(page), 256, 64);
        if (!composition) return std::unexpected(TavikError::internal(composition.error().to_string()));
        loaded = html_engine::wait_for_fonts(*composition);
    }
    if (!loaded) return std::unexpected(rejected("The text renderer could not load this font."));
    return {};
}

}  // namespace

std::string imported_file_name(const fs::path& path, const utils::Digest32& hash) {
    std::string stem = path.stem().native();
    if (!is_valid_utf8(stem)) {
        stem = "font";
    } else {
        // Per character, not per byte: one "-" for each non-ASCII character.
        icu::UnicodeString chars = icu::UnicodeString::fromUTF8(stem);
        std::string cleaned;
        for (int32_t i = 0; i < chars.length(); i = chars.moveIndex32(i, 1)) {
            const UChar32 c = chars.char32At(i);
            const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '_' || c == '-';
            cleaned += keep ? char(c) : '-';
        }
        const auto first = cleaned.find_first_not_of('-');
        stem = first == std::string::npos ? "font" : cleaned.substr(first, cleaned.find_last_not_of('-') - first + 1);
    }
    std::string ext = path.extension().native();
    if (!ext.empty()) ext.erase(0, 1);
    return stem + "-" + utils::hex(hash).substr(0, 12) + "." + ascii_lower(ext);
}

FaceIdentity face_identity(tavik::fonts::Bytes data) {
    FaceIdentity out;
    for (const auto& face : tavik::fonts::faces(data)) {
        out.emplace_back(unicode_lower(face.family), face.weight, face.style);
    }
    std::ranges::sort(out);
    return out;
}

std::vector<fs::path> superseded_imports(const fs::path& dir, const FaceIdentity& identity, const fs::path& dest) {
    std::vector<fs::path> out;
    if (identity.empty()) return out;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        if (path == dest || !is_supported_font_path(path)) continue;
        const auto bytes = tavik::fonts::read_font_file(path);
        if (bytes && face_identity(tavik::fonts::as_bytes(*bytes)) == identity) out.push_back(path);
    }
    return out;
}

void note_replaced(const fs::path& dir, const std::vector<std::string>& replaced, std::string_view current) {
    const std::vector<std::string> before = replaced_lines(dir);
    std::vector<std::string> kept;
    for (const std::string& line : before) {
        if (line != current) kept.push_back(line);
    }
    for (const std::string& name : replaced) {
        if (std::ranges::find(kept, name) == kept.end()) kept.push_back(name);
    }
    if (kept == before) return;
    std::string text;
    for (const std::string& name : kept) text += name + "\n";
    if (auto written = write_bytes_atomic_sync(dir / kReplacedFile, text); !written) {
        log::warn(kFontsLogTarget, "fonts: replaced imports not recorded", {{"error", written.error().to_string()}});
    }
}

std::set<std::string> replaced_imports() {
    auto dir = imported_font_dir();
    if (!dir) return {};
    const auto lines = replaced_lines(*dir);
    return {lines.begin(), lines.end()};
}

Result<void> write_bytes_atomic_sync(const fs::path& path, std::string_view bytes) {
    auto written = utils::write_bytes_atomic_blocking(path, bytes, std::nullopt);
    if (!written) return std::unexpected(written.error().to_tavik_error());
    return {};
}

Result<SystemFont> import_font(platform::AppHandle* app, const fs::path& path, const std::vector<fs::path>& dirs) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::unexpected(rejected("Selected font file does not exist"));
    if (!is_supported_font_path(path)) return std::unexpected(rejected("Unsupported font file type"));
    if (fs::file_size(path, ec) > tavik::fonts::kMaxFontFileBytes) {
        return std::unexpected(rejected(
            "This font format cannot be loaded by the text renderer. Choose an OpenType or TrueType font."));
    }
    auto read = utils::read_file_bytes(path, tavik::fonts::kMaxFontFileBytes);
    if (!read && read.error().kind() == utils::ReadFileError::Kind::TooLarge) {
        return std::unexpected(rejected(
            "This font format cannot be loaded by the text renderer. Choose an OpenType or TrueType font."));
    }
    if (!read) return std::unexpected(io_error(read.error().code(), "read " + path.string()));
    const std::string bytes = std::move(*read);
    const auto data = tavik::fonts::as_bytes(bytes);
    const auto faces = tavik::fonts::faces(data);
    if (faces.empty()) {
        return std::unexpected(rejected(
            "This font format cannot be loaded by the text renderer. Choose an OpenType or TrueType font."));
    }
    // The family of the file's first face (the bytes just read are the file).
    std::optional<std::string> family = faces.front().family;
    if (!family) family = font_family_from_metadata(path);
    if (!family) return std::unexpected(rejected("The selected file does not contain a usable font family"));

    if (auto probed = probe_renderer(faces, bytes); !probed) return std::unexpected(probed.error());

    auto folder = imported_font_dir();
    if (!folder) return std::unexpected(folder.error());
    const utils::Digest32 digest = utils::blake3(bytes);
    const std::string name = imported_file_name(path, digest);
    const fs::path dest = *folder / name;
    if (!fs::exists(fs::symlink_status(dest, ec))) {
        if (auto written = write_bytes_atomic_sync(dest, bytes); !written) return std::unexpected(written.error());
    }
    std::vector<std::string> removed;
    for (const fs::path& old : superseded_imports(*folder, face_identity(data), dest)) {
        std::error_code removal;
        if (!fs::remove(old, removal) || removal) {
            log::warn(kFontsLogTarget, "fonts: superseded import not removed",
                      {{"error", removal.message()}, {"path", old.string()}});
            continue;
        }
        if (is_valid_utf8(old.filename().native())) removed.push_back(old.filename().native());
    }
    note_replaced(*folder, removed, is_valid_utf8(name) ? name : std::string());

    const auto before = tavik::fonts::revision();
    auto cache = picker_font_cache();
    if (!cache) return std::unexpected(cache.error());
    if (auto refreshed = tavik::fonts::refresh(dirs, *cache); !refreshed) return std::unexpected(refreshed.error());
    invalidate_font_renders(app, before);
    return SystemFont{*family, "imported", tavik::fonts::sources(*family)};
}

}  // namespace tavik::commands::fonts
