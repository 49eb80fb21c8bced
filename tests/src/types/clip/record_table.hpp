#pragma once
// Replays tests/data/types/clip/text_records.jsonl: each case read from text
// and from a value tree, compared with the reference outcome (the compact
// text written back, or the exact error text).

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "types/clip/responsive_pin.hpp"
#include "types/clip/text.hpp"
#include "types/clip/text_motion.hpp"
#include "utils/json/value.hpp"

namespace tavik::types::clip::testing {

// Records read as the content of an internally tagged object, the way a
// clip item or an edit command hands them over.
using Probe = std::variant<TextStroke, TextBackground, TextStyle, TextMotionStep, TextMotion,
                           ResponsivePin>;

}  // namespace tavik::types::clip::testing

template <>
struct tavik::json::Codec<tavik::types::clip::testing::Probe>
    : tavik::json::TaggedEnum<tavik::types::clip::testing::Probe, "Probe", "type"> {
    static constexpr auto tags =
        std::array<std::string_view, 6>{"stroke", "background", "style", "step", "motion", "pin"};
};

namespace tavik::types::clip::testing {

struct Outcome {
    bool ok = false;
    std::string text;  // compact text written back, or the error text
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

inline void PrintTo(const Outcome& o, std::ostream* os) {
    *os << (o.ok ? "ok " : "error ") << o.text;
}

template <class T>
Outcome written(const json::Result<T>& r) {
    if (!r) return {false, r.error().to_string()};
    auto out = json::to_text(*r);
    if (!out) return {false, "writing failed: " + out.error().to_string()};
    return {true, *out};
}

struct Routes {
    std::function<Outcome(const std::string&)> text;
    std::function<Outcome(const nlohmann::json&)> value;
};

template <class T>
Routes routes() {
    return {[](const std::string& in) { return written(json::from_text<T>(in)); },
            [](const nlohmann::json& in) { return written(json::from_value<T>(in)); }};
}

inline std::vector<nlohmann::json> load_rows(const std::string& table = "text_records.jsonl") {
    std::ifstream in(std::string(TAVIK_TEST_DATA_DIR) + "/types/clip/" + table);
    std::vector<nlohmann::json> rows;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) rows.push_back(nlohmann::json::parse(line));
    }
    return rows;
}

inline Outcome expected(const nlohmann::json& e) {
    if (e.contains("ok")) return {true, e["ok"].get<std::string>()};
    return {false, e["error"].get<std::string>()};
}

// Checks every row whose type is in `types`; returns how many were checked.
inline std::size_t replay(const std::map<std::string, Routes>& types,
                          const std::string& table = "text_records.jsonl") {
    std::size_t checked = 0;
    for (const auto& row : load_rows(table)) {
        const auto it = types.find(row["type"].get<std::string>());
        if (it == types.end()) continue;
        const std::string input = row["input"].get<std::string>();
        SCOPED_TRACE(it->first + " " + input);
        EXPECT_EQ(it->second.text(input), expected(row["text"]));
        if (row.contains("value")) {
            const auto tree = json::parse_value(input);
            EXPECT_TRUE(tree.has_value());
            if (tree) {
                EXPECT_EQ(it->second.value(*tree), expected(row["value"]));
            }
        }
        ++checked;
    }
    return checked;
}

}  // namespace tavik::types::clip::testing

namespace tavik::types::clip::testing {

// Random field values for round trips: any finite double (by bit pattern),
// texts with escapes and non-ASCII characters.
class Gen {
public:
    explicit Gen(std::uint32_t seed) : rng_(seed) {}
    double f64() {
        for (;;) {
            const std::uint64_t bits = rng_() | (static_cast<std::uint64_t>(rng_()) << 32);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            if (std::isfinite(d)) return pick(4) == 0 ? static_cast<double>(pick(2000)) - 1000 : d;
        }
    }
    float f32() {
        for (;;) {
            const std::uint32_t bits = static_cast<std::uint32_t>(rng_());
            float f;
            std::memcpy(&f, &bits, sizeof f);
            if (std::isfinite(f)) return f;
        }
    }
    std::uint32_t u32() { return static_cast<std::uint32_t>(rng_()); }
    bool flag() { return pick(2) == 1; }
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
    std::string text() {
        static const char* const parts[] = {"#fff", "Inter", "a\"b", "\\", "é", "line\nbreak",
                                            "", "#00FF0080", "\t", "日本"};
        std::string out;
        for (std::size_t i = pick(3); i > 0; --i) out += parts[pick(std::size(parts))];
        return out;
    }
    utils::Uuid id() { return utils::Uuid::v4(); }
    template <class T, class F>
    std::optional<T> maybe(F&& make) {
        return flag() ? std::optional<T>(make()) : std::nullopt;
    }

private:
    std::mt19937_64 rng_;
};

// Written as compact text, as pretty text and as a value tree, each read
// back to an equal record (compared by `same`).
template <class T, class Same>
void expect_round_trips(const T& v, Same&& same) {
    const auto compact = json::to_text(v);
    ASSERT_TRUE(compact) << compact.error().to_string();
    SCOPED_TRACE(*compact);
    const auto from_compact = json::from_text<T>(*compact);
    ASSERT_TRUE(from_compact) << from_compact.error().to_string();
    EXPECT_TRUE(same(*from_compact, v));

    const auto pretty = json::to_pretty_text(v);
    ASSERT_TRUE(pretty);
    const auto from_pretty = json::from_text<T>(*pretty);
    ASSERT_TRUE(from_pretty) << from_pretty.error().to_string();
    EXPECT_TRUE(same(*from_pretty, v));

    const auto tree = json::to_value(v);
    ASSERT_TRUE(tree);
    const auto from_tree = json::from_value<T>(*tree);
    ASSERT_TRUE(from_tree) << from_tree.error().to_string();
    EXPECT_TRUE(same(*from_tree, v));
}

template <class T>
void expect_round_trips(const T& v) {
    expect_round_trips(v, [](const T& a, const T& b) { return a == b; });
}

}  // namespace tavik::types::clip::testing
