#include "caption/decode.hpp"

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "utils/json/detail/utf8.hpp"

namespace tavik::caption {
namespace {

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string message_of(const std::expected<DecodedText, TavikError>& r) {
    const auto* e = std::get_if<error_kind::CaptionImport>(&r.error().kind());
    return e ? e->kind + ": " + e->message : "not a caption import error";
}

// Every decoder against the reference decoder's outcome for the same bytes.
TEST(DecodeAs, MatchesTheReferenceDecoderTable) {
    std::ifstream in(std::string(TAVIK_TEST_DATA_DIR) + "/caption/decoding_cases.jsonl");
    ASSERT_TRUE(in);
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        const auto row = nlohmann::json::parse(line);
        const std::string name = row["encoding"];
        const std::string hex = row["bytes"];
        SCOPED_TRACE(name + " " + hex);
        const auto got = decode_as(name, from_hex(hex));
        if (row.contains("error")) {
            EXPECT_EQ(got, std::nullopt);
            continue;
        }
        std::string expected;
        for (const auto& code : row["text"]) json::detail::append_utf8(expected, code.get<std::uint32_t>());
        EXPECT_EQ(got, expected);
    }
}

TEST(DecodeSrtBytes, MarksThenUtf8ThenGuess) {
    struct Case {
        std::string bytes;
        std::string text;
        std::string encoding;
    };
    const Case cases[] = {
        {"", "", "UTF-8"},
        {"A", "A", "UTF-8"},
        {"\xEF\xBB\xBF" "A", "A", "UTF-8"},
        {std::string("\xFF\xFE" "A\0", 4), "A", "UTF-16LE"},
        {std::string("\xFE\xFF\0A", 4), "A", "UTF-16BE"},
        {"\xFF\xFE", "", "UTF-16LE"},
        // A second mark picks the decoder; the first one names the encoding.
        {"\xFF\xFE\xEF\xBB\xBF" "caf\xC3\xA9", "caf\xC3\xA9", "UTF-16LE"},
        {"a\xEF\xBB\xBF" "b", "a\xEF\xBB\xBF" "b", "UTF-8"},
    };
    for (const Case& c : cases) {
        const auto r = decode_srt_bytes(c.bytes);
        ASSERT_TRUE(r) << message_of(r);
        EXPECT_EQ(r->text, c.text);
        EXPECT_EQ(r->encoding, c.encoding);
    }
}

TEST(DecodeSrtBytes, FailuresNameTheEncoding) {
    const auto odd = decode_srt_bytes("\xFF\xFE" "A");
    ASSERT_FALSE(odd);
    EXPECT_EQ(message_of(odd), "encoding: malformed bytes for declared encoding UTF-16LE");
    const auto bad_utf8 = decode_srt_bytes("\xEF\xBB\xBF\xC0\xAF");
    ASSERT_FALSE(bad_utf8);
    EXPECT_EQ(message_of(bad_utf8), "encoding: malformed bytes for declared encoding UTF-8");
}

TEST(DecodeSrtBytes, GuessesLegacyEncodingsOfRealText) {
    // iconv output of Japanese and Russian subtitle lines.
    const auto sjis = decode_srt_bytes(from_hex(
        "310a30303a30303a30312c303030202d2d3e2030303a30303a30322c3030300a8e9a968b82cc836583588367"
        "8141938c8b9e82cc8e9e8ad482c582b781420a"));
    ASSERT_TRUE(sjis) << message_of(sjis);
    EXPECT_EQ(sjis->encoding, "Shift_JIS");
    EXPECT_NE(sjis->text.find("\xE5\xAD\x97\xE5\xB9\x95"), std::string::npos);  // 字幕
    const auto jis = decode_srt_bytes(from_hex("1b24423b7a4b6b244e25462539254821231b2842"));
    ASSERT_TRUE(jis) << message_of(jis);
    EXPECT_EQ(jis->encoding, "UTF-8") << "ISO-2022-JP is plain 7-bit bytes, so valid UTF-8 first";
    const auto cp1251 = decode_srt_bytes(from_hex(
        "cff0e8e2e5f22c20fdf2ee20f2e5f1f220f1f3e1f2e8f2f0eee22e20c2f1e520f0e0e1eef2e0e5f22e"));
    ASSERT_TRUE(cp1251) << message_of(cp1251);
    EXPECT_EQ(cp1251->encoding, "windows-1251");
}

TEST(WhatwgNames, DetectorLabelsMapToStandardNames) {
    EXPECT_EQ(whatwg_name_of_label("SHIFT_JIS"), "Shift_JIS");
    EXPECT_EQ(whatwg_name_of_label("ISO-8859-1"), "windows-1252");
    EXPECT_EQ(whatwg_name_of_label("WINDOWS-1251"), "windows-1251");
    EXPECT_EQ(whatwg_name_of_label("ISO-2022-JP"), "ISO-2022-JP");
    EXPECT_EQ(whatwg_name_of_label("TIS-620"), "windows-874");
    EXPECT_EQ(whatwg_name_of_label("MAC-CYRILLIC"), "x-mac-cyrillic");
    EXPECT_EQ(whatwg_name_of_label(""), "windows-1252");
}

}  // namespace
}  // namespace tavik::caption
