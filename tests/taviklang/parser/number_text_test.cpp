// The text-to-number conversions against Rust's str::parse, which defines
// them (tests/data/taviklang/README.md).

#include "taviklang/parser/number_text.hpp"

#include <bit>
#include <cmath>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace taviklang::parser {
namespace {

std::string shown(const std::optional<double>& v) {
    if (!v) return "refused";
    if (std::isnan(*v)) return "nan";
    char bits[17];
    std::snprintf(bits, sizeof bits, "%016llx",
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(*v)));
    return bits;
}

template <class Int>
std::string shown(const std::optional<Int>& v) {
    return v ? std::to_string(*v) : "refused";
}

std::string wanted(const nlohmann::json& v) { return v.is_null() ? "refused" : v.get<std::string>(); }

TEST(NumberText, AgreesWithRustParse) {
    std::ifstream in(std::string(TAVIK_TEST_DATA_DIR) + "/taviklang/number_texts.jsonl");
    ASSERT_TRUE(in) << "missing number_texts.jsonl";
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        const nlohmann::json item = nlohmann::json::parse(line);
        const std::string text = item.at("text").get<std::string>();
        EXPECT_EQ(shown(text_to_f64(text)), wanted(item.at("f64"))) << "f64 of '" << text << "'";
        EXPECT_EQ(shown(text_to_u32(text)), wanted(item.at("u32"))) << "u32 of '" << text << "'";
        EXPECT_EQ(shown(text_to_i64(text)), wanted(item.at("i64"))) << "i64 of '" << text << "'";
        ++cases;
    }
    EXPECT_GT(cases, 0);
}

}  // namespace
}  // namespace taviklang::parser
