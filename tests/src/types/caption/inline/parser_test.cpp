#include "types/caption/inline/parser.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "types/caption/inline/run_builder.hpp"
#include "utils/json/json.hpp"

namespace tavik::types::caption::inline_tags {
namespace {

// The render style a cue has when no stored style applies, and one stored
// style for \r.
CaptionRenderStyle cue_style() { return CaptionRenderStyle{}; }

std::vector<CaptionStyle> file_styles() {
    CaptionStyle alt = default_caption("Alt");
    alt.font_family = "Impact";
    alt.font_size = 60;
    return {alt};
}

// The result as one line of compact JSON: absent values left out, the
// records in their own compact form.
std::string golden_line(const ParsedAssInline& p) {
    const auto json = [](const auto& value) { return json::to_text(value).value(); };
    std::string out = "{";
    if (p.origin) out += "\"origin\":" + json(std::vector{p.origin->first, p.origin->second}) + ",";
    if (p.placement) {
        if (const auto* pos = std::get_if<AssPos>(&*p.placement)) {
            out += "\"pos\":" + json(std::vector{pos->x, pos->y}) + ",";
        } else {
            const auto& m = std::get<AssMove>(*p.placement);
            std::vector<double> values{m.x1, m.y1, m.x2, m.y2};
            if (m.times) values.insert(values.end(), {m.times->first, m.times->second});
            out += "\"move\":" + json(values) + ",";
        }
    }
    out += "\"text\":" + json(p.text) + ",\"runs\":" + json(p.runs) + ",";
    if (p.clip) out += "\"clip\":" + json(*p.clip) + ",";
    out += "\"fade_alpha\":" + std::to_string(p.fade_alpha) + ",\"wrap_style\":" + std::to_string(p.wrap_style) +
           ",\"alignment\":" + std::to_string(p.alignment) + "}";
    return out;
}

struct GoldenCase {
    std::string name;
    std::string text;
    double at_ms = 0;
    double duration_ms = 1000;
    double play_res_x = 384;
    double play_res_y = 288;
    std::uint8_t wrap_style = 0;
    std::vector<std::string> settings;  // as written, for rewriting the file
    std::string expected;
};

double number(const std::string& text) {
    if (text == "nan") return std::nan("");
    return std::stod(text);
}

const std::string kGoldenPath = std::string(TAVIK_TEST_DATA_DIR) + "/caption/inline_parser_cases.txt";

// "== name", settings ("text: …" taken verbatim after the space, "at",
// "duration", "play_res x y", "wrap"), "--", then the expected line.
std::vector<GoldenCase> read_cases(std::vector<std::string>& header) {
    std::ifstream in(kGoldenPath);
    std::vector<GoldenCase> cases;
    std::string line;
    bool expecting = false;
    while (std::getline(in, line)) {
        if (line.starts_with("== ")) {
            cases.push_back({.name = line.substr(3)});
        } else if (cases.empty()) {
            header.push_back(line);
        } else if (line == "--") {
            expecting = true;
        } else if (expecting) {
            cases.back().expected = line;
            expecting = false;
        } else if (!line.empty()) {
            GoldenCase& c = cases.back();
            c.settings.push_back(line);
            const std::size_t colon = line.find(':');
            const std::string key = line.substr(0, colon);
            const std::string value = colon + 1 < line.size() ? line.substr(colon + 2) : "";
            if (key == "text") {
                c.text = value;
            } else if (key == "at") {
                c.at_ms = number(value);
            } else if (key == "duration") {
                c.duration_ms = number(value);
            } else if (key == "wrap") {
                c.wrap_style = static_cast<std::uint8_t>(std::stoi(value));
            } else if (key == "play_res") {
                std::istringstream xy(value);
                std::string x;
                std::string y;
                xy >> x >> y;
                c.play_res_x = number(x);
                c.play_res_y = number(y);
            } else {
                ADD_FAILURE() << "unknown setting " << line;
            }
        }
    }
    return cases;
}

ParsedAssInline parse(const GoldenCase& c, std::span<const CaptionStyle> styles) {
    return parse_ass_inline_text_at_with_wrap_style(c.text, cue_style(), styles, c.wrap_style, c.at_ms,
                                                    c.duration_ms, c.play_res_x, c.play_res_y);
}

// TAVIK_REWRITE_GOLDEN=1 writes the current results back into the file, to
// be reviewed in the diff before committing.
TEST(InlineParser, GoldenCases) {
    std::vector<std::string> header;
    std::vector<GoldenCase> cases = read_cases(header);
    ASSERT_GT(cases.size(), 30U);
    const std::vector<CaptionStyle> styles = file_styles();
    const bool rewrite = std::getenv("TAVIK_REWRITE_GOLDEN") != nullptr;
    for (GoldenCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string actual = golden_line(parse(c, styles));
        if (rewrite) {
            c.expected = actual;
        } else {
            EXPECT_EQ(actual, c.expected);
        }
    }
    if (!rewrite) return;
    std::ofstream out(kGoldenPath);
    for (const std::string& line : header) out << line << '\n';
    for (const GoldenCase& c : cases) {
        out << "== " << c.name << '\n';
        for (const std::string& s : c.settings) out << s << '\n';
        out << "--\n" << c.expected << "\n\n";
    }
}

// ---- mutated input ----------------------------------------------------------

std::size_t char_boundary(const std::string& s, std::size_t at) {
    while (at < s.size() && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) ++at;
    return at;
}

void check_invariants(const std::string& input, const ParsedAssInline& p) {
    const std::uint32_t length = utf16_length(p.text);
    std::uint32_t end = 0;
    for (const CaptionTextRun& run : p.runs) {
        ASSERT_GE(run.length_utf16, 1U) << input;
        ASSERT_GE(run.start_utf16, end) << input;
        end = run.start_utf16 + run.length_utf16;
        ASSERT_LE(end, length) << input;
        if (run.ass_drawing) {
            ASSERT_EQ(run.length_utf16, 1U) << input;
            ASSERT_GE(run.ass_drawing->scale, 1) << input;
        }
        if (run.karaoke) {
            ASSERT_LE(run.karaoke->word_start_utf16, run.start_utf16) << input;
            ASSERT_GE(run.karaoke->progress, 0) << input;
            ASSERT_LE(run.karaoke->progress, 1) << input;
        }
        ASSERT_EQ(run.perspective_play_res_y.has_value(), run.rotation_x || run.rotation_y) << input;
    }
    // Everything the parser makes can be written: no NaN, no infinity.
    ASSERT_TRUE(json::to_text(p.runs).has_value()) << input;
    if (p.clip) {
        ASSERT_TRUE(json::to_text(*p.clip).has_value()) << input;
    }
    ASSERT_LE(p.wrap_style, 3);
    ASSERT_TRUE(p.alignment <= 8 || p.alignment == kNoAlignment);
}

TEST(InlineParser, MutatedInputKeepsItsInvariants) {
    const std::vector<std::string> seeds = {
        "{\\b1}Hi {\\k20}x",
        "{\\k50}a{\\b1}b{\\kf50}c{\\ko}d",
        "{\\p1}m 0 0 l 10 0{\\p0}y{\\p2}m 1 1",
        "{\\t(0,500,\\fscx200\\frx30\\1c&H0000FF&)\\pos(1,2)}x\\Ny",
        "{\\clip(1,2,3,4)\\fad(100,200)\\move(0,0,10,10,0,500)}z",
        "\xF0\x9F\x98\x80{\\rAlt\\be3}\xF0\x9F\x98\x80\\h\\n",
    };
    const std::vector<std::string> fragments = {
        "{", "}", "\\", "(", ")", ",", "\\t(", "\\t(0,1,", "\\p1", "\\p0", "\\p2147483647", "\\pbo-1e300",
        "\\k99999999999", "\\kt-1e307", "\\kf1e307", "\\k-1e307", "\\fs1e39", "\\fax3e38", "\\fax-3e38",
        "\\fscx", "\\frx", "\\be999", "\\clip(", "\\iclip(m 0 0)", "\\clip(99999999999,0,-99999999999,5)",
        "\\fad(", "\\fade(1,2,3,4,5,6,7)", "99999999999999999999", "\\r", "\\rAlt", "\\q2", "\\move(",
        "\\org(1,2)", "\\an5", "\\a10", "\\alpha&HFF&", "\\N", "\\n", "\\h", "\xF0\x9F\x98\x80", "\xE2\x82\xAC",
        "m 0 0 l", "\\1c&H", "nan", "inf", "\\t(\\t(\\t(\\t(\\t(\\t(\\t(\\t(\\clip(0,0,1,1))))))))",
    };
    std::mt19937 random(20240615);
    const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    const std::vector<CaptionStyle> styles = file_styles();
    for (int round = 0; round < 4000; ++round) {
        std::string text = seeds[pick(seeds.size())];
        const std::size_t edits = 1 + pick(8);
        for (std::size_t e = 0; e < edits; ++e) {
            const std::size_t at = char_boundary(text, pick(text.size() + 1));
            if (pick(4) == 0 && at < text.size()) {
                text.erase(at, char_boundary(text, at + 1) - at);
            } else {
                text.insert(at, fragments[pick(fragments.size())]);
            }
        }
        const double at_ms = static_cast<double>(pick(3000)) - 500;
        const double resolutions[] = {384, 0, -1, 1e300, std::nan(""), 0.5};
        const ParsedAssInline p = parse_ass_inline_text_at_with_wrap_style(
            text, cue_style(), styles, static_cast<std::uint8_t>(pick(4)), at_ms, 2000, resolutions[pick(6)],
            resolutions[pick(6)]);
        check_invariants(text, p);
        if (HasFatalFailure()) return;
    }
}

TEST(InlineParser, HostileNestingAndLengthStayBounded) {
    // Deep \t with a clip inside, and many blocks: the passes neither recurse
    // without bound nor hang.
    std::string deep = "{";
    for (int i = 0; i < 200000; ++i) deep += "\\t(";
    deep += "\\clip(0,0,1,1)\\q2";
    deep += std::string(200000, ')') + "}x";
    const ParsedAssInline p =
        parse_ass_inline_text_at_with_wrap_style(deep, cue_style(), {}, 0, 0, 1000, 384, 288);
    EXPECT_EQ(p.text, "x");
    EXPECT_FALSE(p.clip);
    EXPECT_EQ(p.wrap_style, 0);

    std::string many;
    for (int i = 0; i < 20000; ++i) many += "{\\k1\\b" + std::to_string(i % 2) + "}a";
    const ParsedAssInline k = parse_ass_inline_text_at_with_wrap_style(many, cue_style(), {}, 0, 100, 1000, 384, 288);
    ASSERT_EQ(k.runs.size(), 20000U);
    EXPECT_EQ(k.runs.back().start_utf16, 19999U);
    check_invariants("many syllables", k);
}

}  // namespace
}  // namespace tavik::types::caption::inline_tags
