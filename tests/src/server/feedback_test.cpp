#include "server/feedback.hpp"

#include <gtest/gtest.h>

namespace tavik::server {
namespace {

TEST(FeedbackInput, ReadsDefaultsAndWritesOnlyWhatIsPresent) {
    auto bare = json::from_text<FeedbackInput>(R"({"kind":"error_report","notify":null,"incident_id":null,"x":1})");
    ASSERT_TRUE(bare) << bare.error().to_string();
    EXPECT_TRUE(bare->is_error_report());
    EXPECT_EQ(bare->message, "");
    EXPECT_TRUE(bare->context.empty());
    EXPECT_EQ(bare->incident_id, std::nullopt);
    EXPECT_EQ(bare->notify, std::nullopt);
    EXPECT_EQ(*json::to_text(*bare), R"({"kind":"error_report","message":"","category":"","context":{}})");

    const std::string full =
        R"({"kind":"bug","message":"m","category":"c","context":{"event":"export","n":[1,{"a":null}]},)"
        R"("incident_id":"abc","notify":false})";
    auto read = json::from_text<FeedbackInput>(full);
    ASSERT_TRUE(read);
    EXPECT_EQ(*json::to_text(*read), full);
    EXPECT_FALSE(FeedbackInput{.kind = "Error_report"}.is_error_report()) << "the kind is compared exactly";
}

TEST(FeedbackInput, RefusesWhatTheRecordCannotHold) {
    struct Case {
        const char* text;
        const char* error;
    };
    for (const Case& c : {Case{R"({"message":"m"})", "missing field `kind`"},
                          Case{R"({"kind":"a","context":null})", "invalid type: null, expected a map"},
                          Case{R"({"kind":"a","kind":"b"})", "duplicate field `kind`"},
                          Case{R"({"kind":"a","notify":"yes"})", "invalid type: string \"yes\", expected a boolean"}}) {
        auto read = json::from_text<FeedbackInput>(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_TRUE(read.error().to_string().starts_with(c.error)) << read.error().to_string();
    }
}

TEST(FeedbackInput, TheIpcArgumentMayBeTheArrayForm) {
    auto two = json::from_value<FeedbackInput>(nlohmann::json::array({"bug", "text"}));
    ASSERT_TRUE(two) << two.error().to_string();
    EXPECT_EQ(two->kind, "bug");
    EXPECT_EQ(two->message, "text");
    EXPECT_TRUE(two->context.empty());
    EXPECT_FALSE(json::from_value<FeedbackInput>(nlohmann::json::array({"a", "b", "c", nlohmann::json::object(),
                                                                         nullptr, nullptr, 7})));
    EXPECT_FALSE(json::from_value<FeedbackInput>(nlohmann::json::array()));
    auto scalar = json::from_value<FeedbackInput>(nlohmann::json(5));
    ASSERT_FALSE(scalar);
    EXPECT_NE(scalar.error().to_string().find("struct FeedbackInput"), std::string::npos);
}

}  // namespace
}  // namespace tavik::server
