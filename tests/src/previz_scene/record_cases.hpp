#pragma once
// The checks every scene record shares: the three readers (text, value,
// path-tracking value) agree on what they accept and on the error text; a
// record read back from its own compact text is the same record; the text
// and value writers give the expected bytes.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::previz_scene::testing {

struct RecordCase {
    const char* input;
    // Reads: the compact text written back, and the text of the record
    // written through a value tree (keys sorted). Refused: `error` only.
    const char* compact = nullptr;
    const char* sorted = nullptr;
    const char* error = nullptr;
    // Where the text reader words it otherwise (an over-long array is
    // "trailing characters" in text).
    const char* text_error = nullptr;
};

constexpr json::TextForm kSceneText{.pretty = false, .non_finite_as_null = true};

template <class T>
void check_record_case(const RecordCase& c) {
    SCOPED_TRACE(c.input);
    auto from_text = json::from_text<T>(c.input);
    const nlohmann::json tree = nlohmann::json::parse(c.input);
    auto from_value = json::from_value<T>(tree);
    auto tracked = json::from_value_tracking_path<T>(tree);
    if (c.error != nullptr) {
        ASSERT_FALSE(from_text);
        ASSERT_FALSE(from_value);
        ASSERT_FALSE(tracked);
        EXPECT_EQ(from_text.error().message(), c.text_error != nullptr ? c.text_error : c.error);
        EXPECT_EQ(from_value.error().message(), c.error);
        EXPECT_EQ(tracked.error().error.message(), c.error);
        return;
    }
    ASSERT_TRUE(from_text) << from_text.error().to_string();
    ASSERT_TRUE(from_value) << from_value.error().to_string();
    ASSERT_TRUE(tracked) << tracked.error().error.to_string();
    EXPECT_EQ(*from_text, *from_value);
    EXPECT_EQ(*from_text, *tracked);
    auto compact = json::to_text(*from_text, kSceneText);
    ASSERT_TRUE(compact);
    EXPECT_EQ(*compact, c.compact);
    auto again = json::from_text<T>(*compact);
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(*again, *from_text);
    auto value = json::to_value(*from_text, kSceneText);
    ASSERT_TRUE(value);
    EXPECT_EQ(*json::to_canonical_json(*value), c.sorted);
    // The value form is the same document as the text form.
    EXPECT_EQ(*value, nlohmann::json::parse(*compact));
}

}  // namespace tavik::previz_scene::testing
