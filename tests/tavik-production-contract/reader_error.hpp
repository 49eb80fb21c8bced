#pragma once
// The reader's message for a text, so that a table of cases can name the
// expected failure ("" when the text reads).

#include <string>
#include <string_view>

#include "utils/json/json.hpp"

namespace tavik::production_contract::testing {

template <class T>
std::string text_error(std::string_view text) {
    auto read = json::from_text<T>(text);
    return read ? std::string() : read.error().to_string();
}

}  // namespace tavik::production_contract::testing
