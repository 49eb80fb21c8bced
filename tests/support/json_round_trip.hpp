#pragma once
// Reads a record of type T from JSON text and writes it back: the written
// text, or "error: " and the reading or writing error. Record tests compare
// it with the form the peer expects, or with the start of an error.

#include <string>
#include <string_view>

#include "utils/json/json.hpp"

namespace tavik::test {

template <class T>
std::string json_round_trip(std::string_view text) {
    auto read = json::from_text<T>(text);
    if (!read) return "error: " + read.error().to_string();
    auto written = json::to_text(*read);
    return written ? *written : "error: " + written.error().to_string();
}

}  // namespace tavik::test
