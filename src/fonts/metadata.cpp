#include "fonts/metadata.hpp"

#include "utils/font_util.hpp"
#include "utils/text.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <fstream>
#include <memory>
#include <system_error>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_TABLES_H

namespace tavik::fonts {

namespace {

constexpr std::uint16_t kNameFamily = 1;
constexpr std::uint16_t kNameFullName = 4;
constexpr std::uint16_t kNamePostScript = 6;
constexpr std::uint16_t kNameTypographicFamily = 16;
constexpr std::uint16_t kLanguageEnglishUs = 0x0409;
constexpr std::uint16_t kPlatformUnicode = 0;
constexpr std::uint16_t kPlatformWindows = 3;

constexpr std::uint32_t tag(const char (&t)[5]) {
    return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
           (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

std::uint16_t be16(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}
void put_be16(std::string& out, std::size_t at, std::uint16_t v) {
    out[at] = char(v >> 8);
    out[at + 1] = char(v);
}
void put_be32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = char(v >> (24 - 8 * i));
}

struct LibraryDone {
    void operator()(FT_Library lib) const { FT_Done_FreeType(lib); }
};
struct FaceDone {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using Library = std::unique_ptr<FT_LibraryRec_, LibraryDone>;
using Face = std::unique_ptr<FT_FaceRec_, FaceDone>;

// A FreeType library per call: FT_Library is not safe to share between
// threads that open faces, and these functions must be callable anywhere.
Library open_library() {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) return nullptr;
    return Library(lib);
}

Face open_face(FT_Library lib, Bytes data, std::uint32_t index) {
    if (index > 0xFFFF) return nullptr;  // FreeType keeps the face index in 16 bits
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(lib, data.data(), FT_Long(data.size()), FT_Long(index), &face) != 0) {
        return nullptr;
    }
    return Face(face);
}

std::optional<std::string> sfnt_table(FT_Face face, std::uint32_t table_tag) {
    FT_ULong length = 0;
    if (FT_Load_Sfnt_Table(face, table_tag, 0, nullptr, &length) != 0) return std::nullopt;
    std::string out(length, '\0');
    if (length > 0 &&
        FT_Load_Sfnt_Table(face, table_tag, 0, reinterpret_cast<FT_Byte*>(out.data()), &length) != 0) {
        return std::nullopt;
    }
    return out;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// UTF-16 big-endian text, or nothing when it is not well formed (odd length,
// unpaired surrogate): such a record cannot be read as Unicode.
std::optional<std::string> decode_utf16be(const FT_Byte* p, FT_UInt length) {
    if (length % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(length);
    for (FT_UInt i = 0; i < length; i += 2) {
        char32_t unit = be16(p + i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 4 > length) return std::nullopt;
            const char32_t low = be16(p + i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        }
        append_utf8(out, unit);
    }
    return out;
}

struct NameRecord {
    std::uint16_t name_id;
    std::uint16_t language_id;
    std::string text;
};

// The name records whose text is Unicode (Unicode platform; Windows with
// the symbol or BMP encoding), in table order.
std::vector<NameRecord> unicode_names(FT_Face face) {
    std::vector<NameRecord> out;
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name;
        if (FT_Get_Sfnt_Name(face, i, &name) != 0) continue;
        const bool unicode = name.platform_id == kPlatformUnicode ||
                             (name.platform_id == kPlatformWindows &&
                              (name.encoding_id == 0 || name.encoding_id == 1));
        if (!unicode) continue;
        auto text = decode_utf16be(name.string, name.string_len);
        if (!text) continue;
        out.push_back({name.name_id, name.language_id, std::move(*text)});
    }
    return out;
}

std::optional<std::string> family_under(const std::vector<NameRecord>& names, std::uint16_t id) {
    const NameRecord* chosen = nullptr;
    for (const NameRecord& record : names) {
        if (record.name_id != id) continue;
        if (record.language_id == kLanguageEnglishUs) {
            chosen = &record;
            break;
        }
        if (chosen == nullptr) chosen = &record;
    }
    if (chosen == nullptr) return std::nullopt;
    const std::string_view trimmed = utils::trim_ascii_space(chosen->text);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Shortest text that reads back to the same f32, no exponent, no ".0".
std::string short_float(float value) {
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (ec != std::errc()) return "0";
    std::string text(buffer, end);
    if (text == "-0") text = "0";
    return text;
}

float fixed_16_16(const std::uint8_t* p) {
    return float(double(std::int32_t(be32(p))) / 65536.0);
}

std::optional<std::string> weight_axis(FT_Face face) {
    auto fvar = sfnt_table(face, tag("fvar"));
    if (!fvar || fvar->size() < 16) return std::nullopt;
    const auto* p = reinterpret_cast<const std::uint8_t*>(fvar->data());
    const std::size_t axes_offset = be16(p + 4);
    const std::size_t axis_count = be16(p + 8);
    if (axes_offset > fvar->size()) return std::nullopt;
    const std::size_t fits = (fvar->size() - axes_offset) / 20;
    for (std::size_t i = 0; i < std::min(axis_count, fits); ++i) {
        const std::uint8_t* axis = p + axes_offset + 20 * i;
        if (be32(axis) != tag("wght")) continue;
        const float min_value = fixed_16_16(axis + 4);
        const float default_value = fixed_16_16(axis + 8);
        const float max_value = fixed_16_16(axis + 12);
        return short_float(std::min(min_value, default_value)) + " " +
               short_float(std::max(max_value, default_value));
    }
    return std::nullopt;
}

std::optional<FontFace> read_face(FT_Library lib, Bytes data, std::uint32_t index) {
    Face face = open_face(lib, data, index);
    if (!face) return std::nullopt;
    const std::vector<NameRecord> names = unicode_names(face.get());
    auto family = family_under(names, kNameFamily);
    if (!family) family = family_under(names, kNameTypographicFamily);
    if (!family) return std::nullopt;

    FontFace out;
    out.family = std::move(*family);
    out.index = index;
    const auto os2 = sfnt_table(face.get(), tag("OS/2"));
    if (auto axis = weight_axis(face.get())) {
        out.weight = std::move(*axis);
    } else if (os2 && os2->size() >= 6) {
        out.weight = std::to_string(be16(reinterpret_cast<const std::uint8_t*>(os2->data()) + 4));
    } else {
        out.weight = "400";
    }
    bool italic = os2 && os2->size() >= 64 &&
                  (be16(reinterpret_cast<const std::uint8_t*>(os2->data()) + 62) & 1) != 0;
    if (!italic) {
        const auto post = sfnt_table(face.get(), tag("post"));
        italic = post && post->size() >= 8 &&
                 be32(reinterpret_cast<const std::uint8_t*>(post->data()) + 4) != 0;
    }
    out.style = italic ? "italic" : "normal";
    for (const NameRecord& record : names) {
        if (record.name_id == kNameFullName || record.name_id == kNamePostScript) {
            out.names.push_back(record.text);
        }
    }
    return out;
}

struct TableRecord {
    std::uint32_t tag;
    std::uint32_t offset;
    std::uint32_t length;
};

// The table directory of collection face `index`, every record checked to
// lie inside the data; nothing when any part does not.
std::optional<std::vector<TableRecord>> collection_directory(Bytes data, std::uint32_t index) {
    if (index >= face_count(data)) return std::nullopt;
    const std::size_t at = 12 + 4 * std::size_t(index);
    const std::size_t face_offset = be32(data.data() + at);
    if (face_offset > data.size() || data.size() - face_offset < 12) return std::nullopt;
    const std::size_t tables = be16(data.data() + face_offset + 4);
    if (tables == 0 || tables >= 4096) return std::nullopt;
    if ((data.size() - face_offset - 12) / 16 < tables) return std::nullopt;
    std::vector<TableRecord> out;
    out.reserve(tables);
    for (std::size_t i = 0; i < tables; ++i) {
        const std::uint8_t* record = data.data() + face_offset + 12 + 16 * i;
        TableRecord table{be32(record), be32(record + 8), be32(record + 12)};
        if (table.offset > data.size() || data.size() - table.offset < table.length) {
            return std::nullopt;
        }
        out.push_back(table);
    }
    return out;
}

std::uint32_t checksum(std::string_view bytes) {
    std::uint32_t sum = 0;
    const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) sum += be32(p + i);
    return sum;
}

}  // namespace

bool is_collection(Bytes data) {
    return data.size() >= 12 && data[0] == 't' && data[1] == 't' && data[2] == 'c' && data[3] == 'f';
}

std::uint32_t face_count(Bytes data) {
    if (!is_collection(data)) return 1;
    const std::uint64_t announced = be32(data.data() + 8);
    return std::uint32_t(std::min<std::uint64_t>(announced, (data.size() - 12) / 4));
}

std::vector<FontFace> faces(Bytes data) {
    std::vector<FontFace> out;
    if (data.empty()) return out;
    Library lib = open_library();
    if (!lib) return out;
    const std::uint32_t count = face_count(data);
    for (std::uint32_t index = 0; index < count; ++index) {
        if (auto face = read_face(lib.get(), data, index)) out.push_back(std::move(*face));
    }
    return out;
}

std::optional<std::string> read_font_file(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxFontFileBytes) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(size, '\0');
    in.read(bytes.data(), std::streamsize(size));
    if (std::size_t(in.gcount()) != size) return std::nullopt;
    // A file that grew since it was measured is cut; a second probe tells.
    if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;
    return bytes;
}

std::vector<FontFace> from_path(const std::filesystem::path& path) {
    auto bytes = read_font_file(path);
    if (!bytes) return {};
    return faces(as_bytes(*bytes));
}

std::optional<std::string> web_font(Bytes data, std::uint32_t index) {
    if (!is_collection(data)) {
        return std::string(reinterpret_cast<const char*>(data.data()), data.size());
    }
    const auto directory = collection_directory(data, index);
    if (!directory) return std::nullopt;
    const std::size_t n = directory->size();
    const bool cff = std::ranges::any_of(*directory, [](const TableRecord& t) {
        return t.tag == tag("CFF ") || t.tag == tag("CFF2");
    });
    const std::uint32_t power = std::bit_floor(std::uint32_t(n));
    std::string out(12 + 16 * n, '\0');
    put_be32(out, 0, cff ? tag("OTTO") : 0x00010000u);
    put_be16(out, 4, std::uint16_t(n));
    put_be16(out, 6, std::uint16_t(power * 16));
    put_be16(out, 8, std::uint16_t(std::countr_zero(power)));
    put_be16(out, 10, std::uint16_t((n - power) * 16));

    std::optional<std::size_t> head_at;
    for (std::size_t i = 0; i < n; ++i) {
        const TableRecord& table = (*directory)[i];
        const std::size_t start = out.size();
        if (start > 0xFFFFFFFFu) return std::nullopt;
        out.append(reinterpret_cast<const char*>(data.data()) + table.offset, table.length);
        out.resize((out.size() + 3) & ~std::size_t(3), '\0');
        if (table.tag == tag("head")) {
            if (out.size() - start < 12) return std::nullopt;
            put_be32(out, start + 8, 0);
            head_at = start;
        }
        const std::size_t record = 12 + 16 * i;
        put_be32(out, record, table.tag);
        put_be32(out, record + 4, checksum(std::string_view(out).substr(start)));
        put_be32(out, record + 8, std::uint32_t(start));
        put_be32(out, record + 12, table.length);
    }
    if (head_at) put_be32(out, *head_at + 8, 0xB1B0AFBAu - checksum(out));
    return out;
}

}  // namespace tavik::fonts
