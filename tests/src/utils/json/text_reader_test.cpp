// The text reader's shortcut for ids in their usual 36-character form must
// read exactly what the general path (the string, then Uuid::parse) reads:
// every character of a good id, in turn, is replaced by every byte.

#include <string>

#include <gtest/gtest.h>

#include "utils/json/json.hpp"
#include "utils/json/value.hpp"

namespace tavik::json {
namespace {

const std::string kIdText = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(JsonTextReaderUuid, ReadsWhatTheGeneralPathReads) {
    for (std::size_t at = 0; at < kIdText.size(); ++at) {
        for (int byte = 0; byte < 256; ++byte) {
            std::string id = kIdText;
            id[at] = static_cast<char>(byte);
            SCOPED_TRACE("byte " + std::to_string(byte) + " at " + std::to_string(at));
            const auto from_text_form = from_text<utils::Uuid>("\"" + id + "\"");
            const bool plain_json = byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\';
            if (!plain_json) {
                // Not the text of a one-string document of 36 characters.
                EXPECT_FALSE(from_text_form.has_value());
                continue;
            }
            const auto general = from_value<utils::Uuid>(nlohmann::json(id));
            ASSERT_EQ(from_text_form.has_value(), general.has_value());
            if (general) {
                EXPECT_EQ(*from_text_form, *general);
            } else {
                EXPECT_EQ(from_text_form.error().message(), general.error().message());
            }
        }
    }
}

TEST(JsonTextReaderUuid, EitherCaseAndOtherForms) {
    const auto lower = from_text<utils::Uuid>("\"" + kIdText + "\"");
    ASSERT_TRUE(lower.has_value());
    EXPECT_EQ(lower->to_string(), kIdText);
    struct Case {
        std::string text;
        bool ok;
    };
    const Case cases[] = {
        {"\"67E55044-10B1-426F-9247-BB680E5FE0C8\"", true},
        {"\"67e55044-10B1-426f-9247-Bb680E5fE0c8\"", true},
        {"\"67e5504410b1426f9247bb680e5fe0c8\"", true},  // the simple form, through Uuid::parse
        {"\"{67e55044-10b1-426f-9247-bb680e5fe0c8}\"", true},
        {"\"67e55044-10b1-426f-9247-bb680e5fe0c\"", false},
        {"\"67e55044-10b1-426f-9247-bb680e5fe0c8a\"", false},
        {"\"67e55044-10b1-426f-9247-bb680e5fe0\\u0063\"", false},  // an escape: 41 bytes of text
        {"\"67e55044-10b1-426f-9247-bb680e5fe0\\u00638\"", true},
        {"\"67e55044-10b1-426f-9247-bb680e5fe0é\"", false},
        {"  \"" + kIdText + "\"  ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto id = from_text<utils::Uuid>(c.text);
        ASSERT_EQ(id.has_value(), c.ok) << (id ? "" : id.error().to_string());
        if (c.ok) {
            EXPECT_EQ(*id, *lower);
        }
    }
}

}  // namespace
}  // namespace tavik::json
