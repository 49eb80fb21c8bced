#include "caption/decode.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <uchardet/uchardet.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include "caption/single_byte_tables.hpp"
#include "utils/json/detail/utf8.hpp"

namespace tavik::caption {

namespace {

using json::detail::append_utf8;

struct Mark {
    std::string_view bytes;
    std::string_view encoding;
};
constexpr std::array<Mark, 3> kMarks{{
    {"\xEF\xBB\xBF", "UTF-8"},
    {"\xFF\xFE", "UTF-16LE"},
    {"\xFE\xFF", "UTF-16BE"},
}};

std::optional<Mark> mark_at_start(std::string_view bytes) {
    for (const Mark& m : kMarks) {
        if (bytes.starts_with(m.bytes)) return m;
    }
    return std::nullopt;
}

std::optional<std::string> decode_utf16(std::string_view bytes, bool little_endian) {
    if (bytes.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(bytes.size());
    const auto unit = [&](std::size_t i) {
        const auto a = static_cast<unsigned char>(bytes[i]);
        const auto b = static_cast<unsigned char>(bytes[i + 1]);
        return static_cast<std::uint32_t>(little_endian ? a | (b << 8) : (a << 8) | b);
    };
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const std::uint32_t u = unit(i);
        if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 2 >= bytes.size()) return std::nullopt;
            const std::uint32_t low = unit(i + 2);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            i += 2;
            continue;
        }
        append_utf8(out, u);
    }
    return out;
}

std::optional<std::string> decode_single_byte(const detail::SingleByteTable& table,
                                              std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out.push_back(c);
            continue;
        }
        const std::uint16_t code = table.upper[b - 0x80];
        if (code == detail::kUnmappedByte) return std::nullopt;
        append_utf8(out, code);
    }
    return out;
}

// The ICU converter whose mapping is the standard's for each multi-byte
// encoding (GBK decodes as gb18030 in the standard).
constexpr std::array<std::pair<std::string_view, const char*>, 7> kMultiByte{{
    {"gb18030", "gb18030"},
    {"GBK", "gb18030"},
    {"Big5", "ibm-1375_P100-2008"},
    {"EUC-JP", "euc-jp-2007"},
    {"ISO-2022-JP", "ISO_2022,locale=ja,version=0"},
    {"Shift_JIS", "ibm-943_P15A-2003"},
    {"EUC-KR", "windows-949-2000"},
}};

std::optional<std::string> decode_with_icu(const char* converter_name, std::string_view bytes) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, decltype(&ucnv_close)> cnv(ucnv_open(converter_name, &status),
                                                           &ucnv_close);
    if (U_FAILURE(status)) return std::nullopt;
    ucnv_setToUCallBack(cnv.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // Generous room: a shortfall would fail the decoding, never truncate it.
    std::u16string units(2 * bytes.size() + 1, u'\0');
    const char* source = bytes.data();
    UChar* target = units.data();
    ucnv_toUnicode(cnv.get(), &target, units.data() + units.size(), &source,
                   bytes.data() + bytes.size(), nullptr, /*flush=*/true, &status);
    if (U_FAILURE(status)) return std::nullopt;
    units.resize(static_cast<std::size_t>(target - units.data()));
    std::string out(units.size() * 3, '\0');
    int32_t length = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, units.data(),
                static_cast<int32_t>(units.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

// Where ICU and the standard part ways, in the ways the reference decoder
// shows: a lone 80 byte is U+0080 in Shift_JIS and the euro sign in GBK and
// gb18030 (ICU refuses it), and EUC-KR has no private-use mappings (ICU's
// Windows table has them for user-defined and unassigned codes).
struct LoneByte {
    std::uint32_t code;
    bool (*is_lead)(unsigned char);
    std::size_t (*sequence_length)(std::string_view rest);
};

const LoneByte* lone_80_rule(std::string_view encoding) {
    static constexpr LoneByte kShiftJis{
        0x0080, [](unsigned char b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); },
        [](std::string_view) -> std::size_t { return 2; }};
    static constexpr LoneByte kGb18030{
        0x20AC, [](unsigned char b) { return b >= 0x81 && b <= 0xFE; },
        [](std::string_view rest) -> std::size_t {
            const bool four = rest.size() > 1 && rest[1] >= 0x30 && rest[1] <= 0x39;
            return four ? 4 : 2;
        }};
    if (encoding == "Shift_JIS") return &kShiftJis;
    if (encoding == "gb18030" || encoding == "GBK") return &kGb18030;
    return nullptr;
}

// Decodes the runs between lone 80 bytes with ICU and puts the standard's
// character for each lone 80 between them.
std::optional<std::string> decode_with_lone_80(const LoneByte& rule, const char* converter,
                                               std::string_view bytes) {
    std::string out;
    std::size_t run = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b == 0x80) {
            auto part = decode_with_icu(converter, bytes.substr(run, i - run));
            if (!part) return std::nullopt;
            out += *part;
            append_utf8(out, rule.code);
            run = ++i;
        } else if (rule.is_lead(b)) {
            i += std::min(rule.sequence_length(bytes.substr(i)), bytes.size() - i);
        } else {
            ++i;
        }
    }
    auto last = decode_with_icu(converter, bytes.substr(run));
    if (!last) return std::nullopt;
    return out + *last;
}

bool has_private_use(std::string_view utf8) {
    // U+E000-U+F8FF is EE 80 80 to EF A3 BF.
    for (std::size_t i = 0; i + 2 < utf8.size(); ++i) {
        const auto b0 = static_cast<unsigned char>(utf8[i]);
        const auto b1 = static_cast<unsigned char>(utf8[i + 1]);
        if (b0 == 0xEE || (b0 == 0xEF && b1 <= 0xA3)) return true;
    }
    return false;
}

bool iequals(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

std::string guess_encoding(std::string_view bytes) {
    std::unique_ptr<std::remove_pointer_t<uchardet_t>, decltype(&uchardet_delete)> detector(
        uchardet_new(), &uchardet_delete);
    if (!detector) return "windows-1252";
    uchardet_handle_data(detector.get(), bytes.data(), bytes.size());
    uchardet_data_end(detector.get());
    return std::string(whatwg_name_of_label(uchardet_get_charset(detector.get())));
}

TavikError encoding_error(std::string message) {
    return error_kind::CaptionImport{"encoding", std::move(message)};
}

}  // namespace

std::string_view whatwg_name_of_label(std::string_view label) {
    // The detector's labels that are not already a standard name.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kLabels{{
        {"ascii", "windows-1252"},
        {"iso-8859-1", "windows-1252"},
        {"iso-8859-9", "windows-1254"},
        {"iso-8859-11", "windows-874"},
        {"tis-620", "windows-874"},
        {"mac-cyrillic", "x-mac-cyrillic"},
        {"gb2312", "GBK"},
        {"big5", "Big5"},
        {"euc-kr", "EUC-KR"},
        {"uhc", "EUC-KR"},
        {"utf-8", "UTF-8"},
    }};
    for (const auto& [from, to] : kLabels) {
        if (iequals(label, from)) return to;
    }
    for (const auto& t : detail::kSingleByteTables) {
        if (iequals(label, t.name)) return t.name;
    }
    for (const auto& [name, converter] : kMultiByte) {
        if (iequals(label, name)) return name;
    }
    return "windows-1252";
}

std::optional<std::string> decode_as(std::string_view encoding, std::string_view bytes) {
    if (encoding == "UTF-8") {
        if (!json::detail::valid_utf8(bytes)) return std::nullopt;
        return std::string(bytes);
    }
    if (encoding == "UTF-16LE") return decode_utf16(bytes, true);
    if (encoding == "UTF-16BE") return decode_utf16(bytes, false);
    for (const auto& t : detail::kSingleByteTables) {
        if (t.name == encoding) return decode_single_byte(t, bytes);
    }
    for (const auto& [name, converter] : kMultiByte) {
        if (name != encoding) continue;
        if (const LoneByte* rule = lone_80_rule(encoding)) {
            return decode_with_lone_80(*rule, converter, bytes);
        }
        auto text = decode_with_icu(converter, bytes);
        if (text && encoding == "EUC-KR" && has_private_use(*text)) return std::nullopt;
        return text;
    }
    return std::nullopt;
}

std::expected<DecodedText, TavikError> decode_srt_bytes(std::string_view bytes) {
    if (const auto first = mark_at_start(bytes)) {
        bytes.remove_prefix(first->bytes.size());
        // A second mark (tools that add one to text that had one) picks the decoder.
        std::string_view decoder = first->encoding;
        if (const auto second = mark_at_start(bytes)) {
            bytes.remove_prefix(second->bytes.size());
            decoder = second->encoding;
        }
        auto text = decode_as(decoder, bytes);
        if (!text) {
            return std::unexpected(encoding_error("malformed bytes for declared encoding " +
                                                  std::string(first->encoding)));
        }
        return DecodedText{std::move(*text), std::string(first->encoding)};
    }
    if (json::detail::valid_utf8(bytes)) return DecodedText{std::string(bytes), "UTF-8"};
    std::string guess = guess_encoding(bytes);
    auto text = decode_as(guess, bytes);
    if (!text) {
        return std::unexpected(
            encoding_error("could not decode bytes as " + guess + " (detected from content)"));
    }
    return DecodedText{std::move(*text), std::move(guess)};
}

}  // namespace tavik::caption
