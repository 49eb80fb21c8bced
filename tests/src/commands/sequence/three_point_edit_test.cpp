// `resolve_three_point_edit` through the dispatcher: the page's marks in,
// the placement or null out, and the reader's message for marks it cannot
// read.

#include "commands/sequence/three_point_edit.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ipc/dispatch.hpp"
#include "src/ipc/ipc_test_support.hpp"

namespace tavik::commands::sequence {
namespace {

using namespace tavik::ipc::testing;
using Json = nlohmann::json;

Json t(std::int64_t num, std::int64_t den = 1) { return {{"num", num}, {"den", den}}; }

class ResolveThreePointEdit : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(register_three_point_commands(dispatcher_)); }

    std::string call(const Json& marks) {
        Recorder recorder;
        EXPECT_TRUE(dispatcher_.invoke(
            make_call("resolve_three_point_edit", Json{{"marks", marks}}, "main", &app_, recorder)));
        return show(recorder.wait());
    }

    FakeApp app_;
    ipc::CommandDispatcher dispatcher_;
};

TEST_F(ResolveThreePointEdit, AnswersThePlacementWithItsRule) {
    EXPECT_EQ(call({{"source_in", t(2)}, {"source_out", t(5)}, {"program_out", t(10)}, {"playhead", t(0)},
                    {"media_duration", t(10)}, {"fps", 30}}),
              R"(json:{"timeline_in":{"num":7,"den":1},"source_in":{"num":2,"den":1},)"
              R"("source_out":{"num":5,"den":1},"rule":"backtiming"})");
    // The seven values as an array.
    EXPECT_EQ(call(Json::array({nullptr, nullptr, t(4), t(8), t(0), t(3), 25})),
              R"(json:{"timeline_in":{"num":4,"den":1},"source_in":{"num":0,"den":1},)"
              R"("source_out":{"num":3,"den":1},"rule":"program_range_from_start"})");
}

TEST_F(ResolveThreePointEdit, AnswersNullWhenNothingCanBePlaced) {
    EXPECT_EQ(call({{"source_in", t(6)}, {"playhead", t(0)}, {"media_duration", t(5)}, {"fps", 25}}), "json:null");
    EXPECT_EQ(call({{"playhead", t(0)}, {"media_duration", t(0)}, {"fps", 25}}), "json:null");
}

TEST_F(ResolveThreePointEdit, UnreadableMarksFailWithTheReadersMessage) {
    const std::string missing = call({{"playhead", t(0)}, {"fps", 25}});
    EXPECT_TRUE(missing.starts_with("error:")) << missing;
    EXPECT_NE(missing.find("media_duration"), std::string::npos) << missing;
    const std::string short_array = call(Json::array({nullptr, nullptr, nullptr, nullptr, t(0), t(5)}));
    EXPECT_TRUE(short_array.starts_with("error:")) << short_array;
    const std::string wrong_type = call({{"playhead", "now"}, {"media_duration", t(5)}, {"fps", 25}});
    EXPECT_TRUE(wrong_type.starts_with("error:")) << wrong_type;
}

}  // namespace
}  // namespace tavik::commands::sequence
