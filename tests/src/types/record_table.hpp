#pragma once
// Runs reference tables of record reads: each row names a record type and
// gives an input with the expected outcome read from JSON text, from a value
// tree, and from inside an internally tagged record whose content is
// buffered ({"type":"wrap","inner":<input>}).

#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::types::testing {

template <class T>
struct Wrap {
    T inner{};
};

}  // namespace tavik::types::testing

template <class T>
struct tavik::json::Codec<tavik::types::testing::Wrap<T>>
    : tavik::json::Record<tavik::types::testing::Wrap<T>, "variant Wrap::Wrap"> {
    static constexpr auto fields = std::tuple{
        tavik::json::field<"inner">(&tavik::types::testing::Wrap<T>::inner)};
};

template <class T>
struct tavik::json::Codec<std::variant<tavik::types::testing::Wrap<T>>>
    : tavik::json::TaggedEnum<std::variant<tavik::types::testing::Wrap<T>>, "Wrap", "type"> {
    static constexpr auto tags = std::array<std::string_view, 1>{"wrap"};
};

namespace tavik::types::testing {

// "ok:<compact text>" or "error:<message>".
struct Outcomes {
    std::function<std::string(const std::string&)> text;
    std::function<std::string(const nlohmann::json&)> value;
    std::function<std::string(const std::string&)> buffered;
};

template <class T>
std::string outcome(const json::Result<T>& r) {
    if (!r) return "error:" + r.error().to_string();
    auto text = json::to_text(*r);
    return text ? "ok:" + *text : "error:writing failed: " + text.error().to_string();
}

template <class T>
Outcomes outcomes_of() {
    return {
        [](const std::string& in) { return outcome(json::from_text<T>(in)); },
        [](const nlohmann::json& in) { return outcome(json::from_value<T>(in)); },
        [](const std::string& in) {
            auto w = json::from_text<std::variant<Wrap<T>>>(R"({"type":"wrap","inner":)" + in + "}");
            if (!w) return "error:" + w.error().to_string();
            return outcome(json::Result<T>(std::get<0>(*w).inner));
        },
    };
}

inline std::string expected(const nlohmann::json& e) {
    if (e.contains("ok")) return "ok:" + e["ok"].get<std::string>();
    return "error:" + e["error"].get<std::string>();
}

// Checks every row of tests/data/json/<file>; returns the number of rows.
inline std::size_t check_table(const std::string& file,
                               const std::map<std::string, Outcomes>& types) {
    std::ifstream in(std::string(TAVIK_TEST_DATA_DIR) + "/json/" + file);
    std::size_t rows = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.empty()) continue;
        ++rows;
        const auto row = nlohmann::json::parse(line);
        const std::string type = row["type"].get<std::string>();
        const std::string input = row["input"].get<std::string>();
        SCOPED_TRACE(type + " " + input);
        const auto found = types.find(type);
        if (found == types.end()) {
            ADD_FAILURE() << "no reader for " << type;
            continue;
        }
        const Outcomes& o = found->second;
        EXPECT_EQ(o.text(input), expected(row["text"])) << "from text";
        EXPECT_EQ(o.buffered(input), expected(row["buffered"])) << "buffered";
        if (row.contains("value")) {
            const auto tree = json::parse_value(input);
            if (!tree) {
                ADD_FAILURE() << tree.error().to_string();
                continue;
            }
            EXPECT_EQ(o.value(*tree), expected(row["value"])) << "from a value tree";
        }
    }
    return rows;
}

}  // namespace tavik::types::testing
