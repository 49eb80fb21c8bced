#pragma once
// Long tool results reach a local agent a page at a time: the first page
// ends with a trailer naming a cursor, and `read_more` with that cursor
// gives the next page. Remainders wait in the turn's state until read or
// until the turn ends.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "local_agent/mcp.hpp"

namespace tavik::local_agent::mcp::pages {

struct FirstPage {
    std::string page;
    std::optional<std::string> remainder;
};

// At most `page_bytes` bytes, cut before a character that would not fit.
FirstPage first_page(std::string_view text, std::size_t page_bytes);

// The `read_more` descriptor, listed last when the turn pages.
nlohmann::json read_more_tool();

// The first page and its trailer for a remainder of `characters`.
std::string paged_text(std::string_view page, std::size_t characters, std::string_view cursor);

// A fresh cursor: 12 lower-case hex digits.
std::string new_cursor();

}  // namespace tavik::local_agent::mcp::pages

namespace tavik::local_agent::mcp {

// Pages the result's first text item; a result whose first item is not text
// comes back as it was.
nlohmann::json page_result(nlohmann::json result, const SharedState& state, std::size_t page_bytes);

}  // namespace tavik::local_agent::mcp
