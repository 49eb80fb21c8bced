// Reading and writing the JSON form against a table produced offline by an
// independent implementation of the same rules (see
// tests/data/taviklang/README.md): inputs are valid records and mutations of
// them; each case holds the expected error text or the expected written
// tree.

#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "taviklang/ast/audio.hpp"
#include "taviklang/ast/colour.hpp"
#include "taviklang/ast/effects.hpp"
#include "taviklang/ast/json_form.hpp"
#include "taviklang/ast/mask.hpp"

namespace taviklang::ast {
namespace {

struct Outcome {
    std::string error;     // empty when the read succeeded
    nlohmann::json written;  // the record written back after a successful read
};

template <class T>
Outcome run(const nlohmann::json& input) {
    auto value = from_json<T>(input);
    if (!value) return {value.error().message(), {}};
    auto tree = to_json(*value);
    if (!tree) return {"<write failed: " + tree.error().message() + ">", {}};
    return {"", *tree};
}

const std::map<std::string, std::function<Outcome(const nlohmann::json&)>>& readers() {
    static const std::map<std::string, std::function<Outcome(const nlohmann::json&)>> table{
        {"Duration", run<Duration>},
        {"Span", run<Span>},
        {"Timecode", run<Timecode>},
        {"FrameCount", run<FrameCount>},
        {"EasingType", run<EasingType>},
        {"DimensionValue", run<DimensionValue>},
        {"Position", run<Position>},
        {"AnimatableValue<f64>", run<AnimatableValue<double>>},
        {"AnimatableValue<DimensionValue>", run<AnimatableValue<DimensionValue>>},
        {"Keyframe<f64>", run<Keyframe<double>>},
        {"MaskNode", run<MaskNode>},
        {"Vec<MaskNode>", run<std::vector<MaskNode>>},
        {"BlendMode", run<BlendMode>},
        {"ColorOps", run<ColorOps>},
        {"CurvesOps", run<CurvesOps>},
        {"LevelsOps", run<LevelsOps>},
        {"CreativeOps", run<CreativeOps>},
        {"Effect", run<Effect>},
        {"Vec<Effect>", run<std::vector<Effect>>},
        {"AudioOps", run<AudioOps>},
        {"AudioEffect", run<AudioEffect>},
    };
    return table;
}

TEST(AstJsonOracle, ReadsAndWritesAsTheTableSays) {
    std::ifstream in(std::string(TAVIK_TEST_DATA_DIR) + "/taviklang/ast_json_cases.jsonl");
    ASSERT_TRUE(in) << "missing ast_json_cases.jsonl";
    std::string line;
    int cases = 0;
    while (std::getline(in, line)) {
        const auto c = nlohmann::json::parse(line);
        const std::string type = c.at("type").get<std::string>();
        const auto reader = readers().find(type);
        ASSERT_NE(reader, readers().end()) << type;
        const Outcome got = reader->second(c.at("input"));
        if (c.contains("error")) {
            EXPECT_EQ(got.error, c.at("error").get<std::string>()) << type << " " << c.at("input").dump();
        } else {
            EXPECT_EQ(got.error, "") << type << " " << c.at("input").dump();
            if (c.at("ok").is_object() || c.at("ok").is_array() || c.at("ok").is_string()) {
                EXPECT_EQ(got.written, c.at("ok")) << type << " " << c.at("input").dump();
            }
        }
        ++cases;
    }
    ASSERT_GT(cases, 0);
}

}  // namespace
}  // namespace taviklang::ast
