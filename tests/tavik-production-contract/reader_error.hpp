#pragma once
// The reader's message for a text, so that a table of cases can name the
// expected failure ("" when the text reads).

#include <string>
#include <string_view>

#include "utils/json/json.hpp"

namespace tavik::production_contract::testing {

// A record's object text with `extra` members added before its closing brace.
inline std::string with_members(std::string_view record, std::string_view extra) {
    std::string text(record);
    text.insert(text.size() - 1, extra);
    return text;
}

template <class T>
std::string text_error(std::string_view text) {
    auto read = json::from_text<T>(text);
    return read ? std::string() : read.error().to_string();
}

}  // namespace tavik::production_contract::testing
