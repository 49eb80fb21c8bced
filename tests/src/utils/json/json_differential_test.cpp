// Reading and writing compared against outputs recorded from an earlier,
// independently reviewed build of this layer: the clip document of the
// benchmarks, thousands of randomly damaged copies of it and randomly filled
// documents must be accepted or refused exactly as before, with the same
// error text and position, and every written byte the same.
//
// To record the table again (only when a change of bytes is intended):
//   TAVIK_JSON_DIFFERENTIAL_RECORD=1 tavik_app_tests --gtest_filter='JsonDifferential*'

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../bench/json_bench_records.hpp"
#include "utils/hash.hpp"
#include "utils/json/json.hpp"

namespace tavik::json {
namespace {

namespace bj = bench_json;

// splitmix64: the same sequence on every platform and standard library.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

private:
    std::uint64_t state_;
};

std::string digest(std::string_view bytes) { return utils::sha256_hex(bytes).substr(0, 24); }

// One line per outcome: printable ASCII only, so the table stays a text file.
std::string printable(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c < 0x20 || c >= 0x7f) {
            out += "\\x";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
        } else {
            out.push_back(ch);
        }
    }
    return out;
}

template <class T>
std::string outcome(const Result<T>& r, auto&& on_ok) {
    if (!r) return "error " + printable(r.error().to_string());
    return "ok " + on_ok(*r);
}

// Damage that reaches the reader's error paths: cut bytes, stray
// punctuation, numbers at and beyond their limits, broken escapes and
// UTF-8, repeated and foreign keys, truncation.
std::string mutate(std::string text, Rng& rng) {
    static constexpr std::string_view kBytes = "{}[]\",:.-+0123456789eEtrufalsn\\u \n\t\r/x";
    static constexpr std::array<std::string_view, 30> kSnippets{
        "\"x\":1,",        "1e999",          "-0",         "18446744073709551616",
        "-9223372036854775809", "4294967296", "-1",        "0.1e-400",
        "\"\\ud800\"",     "\"\\udc00x\"",   "\\u00e9",    "\\\"",
        "null",            "[]",             "{}",         ",",
        "\"effect_type\":\"Grade\",", "\"effect_type\":\"Blur\",", "\"effect_type\":7,",
        "\"id\":\"67e55044-10b1-426f-9247-bb680e5fe0c8\",", "\"blend\":\"Screen\",",
        "\xff",            "\xc3",           "\xe2\x82\xac", "1.5",
        "\"label\":null,", "true",           "[1,2]",      "\"curve\":[0.5,1e-7],",
        "\"num\":9007199254740993,",
    };
    const std::size_t ops = 1 + rng.below(2);
    for (std::size_t k = 0; k < ops && !text.empty(); ++k) {
        const std::size_t at = rng.below(text.size());
        switch (rng.below(7)) {
            case 0: text.erase(at, 1 + rng.below(8)); break;
            case 1: text.insert(at, 1, kBytes[rng.below(kBytes.size())]); break;
            case 2: text[at] = kBytes[rng.below(kBytes.size())]; break;
            case 3:
            case 4: text.insert(at, kSnippets[rng.below(kSnippets.size())]); break;
            case 5: text.resize(at); break;
            default: {
                const std::size_t len = 1 + rng.below(40);
                const std::string piece = text.substr(at, len);
                text.insert(rng.below(text.size()), piece);
                break;
            }
        }
    }
    return text;
}

double interesting_double(Rng& rng) {
    static constexpr std::array<double, 16> kValues{
        0.0,    -0.0, 1.0,   -1.5,   0.1,     1e15,   1e16,    123456789012345.6,
        1e-5,   1e-6, 5e-324, 1.7976931348623157e308, 0.3, 2.5e-7, 9007199254740993.0, 1e21};
    switch (rng.below(3)) {
        case 0: return kValues[rng.below(kValues.size())];
        case 1: return static_cast<double>(static_cast<std::int64_t>(rng.next() >> rng.below(64)));
        default: return std::bit_cast<double>(rng.next());  // NaN and infinity included
    }
}

float interesting_float(Rng& rng) {
    if (rng.below(2) == 0) return static_cast<float>(interesting_double(rng));
    return std::bit_cast<float>(static_cast<std::uint32_t>(rng.next()));
}

std::string random_text(Rng& rng) {
    static constexpr std::array<std::string_view, 12> kPieces{
        "a", "Shot ", "\"", "\\", "/", "\n", "\x01", "\x1f", "\xc3\xa9", "\xf0\x9f\x8e\xac", "\x7f", " "};
    std::string out;
    const std::size_t n = rng.below(12);
    for (std::size_t i = 0; i < n; ++i) out += kPieces[rng.below(kPieces.size())];
    if (rng.below(40) == 0) out.push_back('\xff');  // not UTF-8: refused
    return out;
}

bj::Document random_document(Rng& rng) {
    bj::Document doc;
    doc.name = random_text(rng);
    const std::size_t clips = rng.below(6);
    for (std::size_t i = 0; i < clips; ++i) {
        bj::Clip c;
        utils::Uuid::Bytes b;
        for (auto& x : b) x = static_cast<std::uint8_t>(rng.next());
        c.id = utils::Uuid(b);
        c.timeline_in = bj::Time{static_cast<std::int64_t>(rng.next()), static_cast<std::uint32_t>(rng.next())};
        c.timeline_out = bj::Time{std::numeric_limits<std::int64_t>::min(), 0xffffffffu};
        c.source_in = bj::Time{static_cast<std::int64_t>(rng.below(100000)), 25};
        c.name = random_text(rng);
        if (rng.below(2) == 0) c.label = random_text(rng);
        c.opacity = interesting_double(rng);
        c.volume = interesting_double(rng);
        c.enabled = rng.below(2) == 0;
        c.blend = static_cast<bj::Blend>(rng.below(30) == 0 ? 9 : rng.below(4));
        const std::size_t effects = rng.below(3);
        for (std::size_t e = 0; e < effects; ++e) {
            if (rng.below(2) == 0) {
                c.effects.emplace_back(bj::Blur{interesting_double(rng), rng.below(2) == 0});
            } else {
                bj::Grade g{interesting_float(rng), interesting_float(rng), {}};
                for (std::size_t k = rng.below(4); k > 0; --k) g.curve.push_back(interesting_double(rng));
                c.effects.emplace_back(std::move(g));
            }
        }
        doc.clips.push_back(std::move(c));
    }
    return doc;
}

struct StringSink : ByteSink {
    std::string bytes;
    void write(std::string_view b) override { bytes.append(b); }
};

std::string rewrite(const bj::Document& doc) {
    const auto compact = to_text(doc);
    const auto pretty = to_pretty_text(doc);
    if (!compact || !pretty) return "unwritable";
    StringSink sink;
    if (!write_text(sink, doc) || sink.bytes != *compact) return "sink differs";
    return digest(*compact) + " " + digest(*pretty);
}

std::vector<std::string> current_outcomes() {
    std::vector<std::string> lines;

    const std::string big = *to_text(bj::make_document(20u << 20));
    const auto big_read = from_text<bj::Document>(big);
    lines.push_back("document " + digest(big) + " " +
                    outcome(big_read, [](const bj::Document& d) { return rewrite(d); }));

    // Damaged copies of a small document, compact and pretty, so that
    // positions fall on many lines and columns.
    const bj::Document small = bj::make_document(12u << 10);
    const std::array<std::string, 2> bases{*to_text(small), *to_pretty_text(small)};
    Rng rng(20261217);
    for (int i = 0; i < 4000; ++i) {
        const std::string text = mutate(bases[static_cast<std::size_t>(i) % 2], rng);
        const auto read = from_text<bj::Document>(text);
        lines.push_back("read " + std::to_string(i) + " " +
                        outcome(read, [](const bj::Document& d) { return rewrite(d); }));
    }

    for (int i = 0; i < 1500; ++i) {
        const bj::Document doc = random_document(rng);
        const auto compact = to_text(doc);
        std::string line = "write " + std::to_string(i) + " " +
                           outcome(compact, [](const std::string& t) { return digest(t); });
        if (compact) {
            line += " " + outcome(to_pretty_text(doc), [](const std::string& t) { return digest(t); });
            // What was written reads back and writes the same bytes again.
            const auto again = from_text<bj::Document>(*compact);
            line += " " + outcome(again, [&](const bj::Document& d) {
                        return *to_text(d) == *compact ? std::string("same") : std::string("changed");
                    });
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

const std::string kTable = std::string(TAVIK_TEST_DATA_DIR) + "/json/differential_outcomes.txt";

TEST(JsonDifferential, ReadingAndWritingMatchRecordedOutcomes) {
    const std::vector<std::string> lines = current_outcomes();
    if (std::getenv("TAVIK_JSON_DIFFERENTIAL_RECORD")) {
        std::ofstream out(kTable, std::ios::binary);
        for (const std::string& l : lines) out << l << '\n';
        GTEST_SKIP() << "recorded " << lines.size() << " outcomes to " << kTable;
    }
    std::ifstream in(kTable, std::ios::binary);
    ASSERT_TRUE(in) << kTable;
    std::vector<std::string> recorded;
    for (std::string l; std::getline(in, l);) recorded.push_back(l);
    ASSERT_EQ(recorded.size(), lines.size());
    int shown = 0;
    for (std::size_t i = 0; i < lines.size() && shown < 10; ++i) {
        if (lines[i] != recorded[i]) {
            ADD_FAILURE() << "was: " << recorded[i] << "\nnow: " << lines[i];
            ++shown;
        }
    }
}

}  // namespace
}  // namespace tavik::json
