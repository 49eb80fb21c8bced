#include "local_agent/mcp_pages.hpp"

#include <fmt/format.h>

#include "utils/utf8.hpp"
#include "utils/uuid.hpp"

namespace tavik::local_agent::mcp::pages {

FirstPage first_page(std::string_view text, std::size_t page_bytes) {
    if (text.size() <= page_bytes) return {std::string(text), std::nullopt};
    std::size_t cut = page_bytes;
    // Continuation bytes are 10xxxxxx: a character starts at most 3 bytes
    // back. Text that is not UTF-8 there, or a page too small for one
    // character, is cut at the page size so that every page moves on.
    for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80; ++back) --cut;
    if (cut == 0 || (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) cut = page_bytes;
    return {std::string(text.substr(0, cut)), std::string(text.substr(cut))};
}

nlohmann::json read_more_tool() {
    nlohmann::json cursor = nlohmann::json::object();
    cursor["type"] = "string";
    nlohmann::json schema = nlohmann::json::object();
    schema["type"] = "object";
    schema["properties"] = nlohmann::json::object({{"cursor", cursor}});
    schema["required"] = nlohmann::json::array({"cursor"});
    nlohmann::json out = nlohmann::json::object();
    out["name"] = "read_more";
    out["description"] =
        "Read the next part of a long tool result. Call it with the cursor a result ends with, until a result has no "
        "cursor.";
    out["inputSchema"] = std::move(schema);
    return out;
}

std::string paged_text(std::string_view page, std::size_t characters, std::string_view cursor) {
    return fmt::format(
        "{}\n\n[This result continues: {} more characters. Call read_more with {{\"cursor\":\"{}\"}} to read the next "
        "part before you act on it.]",
        page, characters, cursor);
}

std::string new_cursor() { return utils::Uuid::v4().to_simple_string().substr(0, 12); }

}  // namespace tavik::local_agent::mcp::pages

namespace tavik::local_agent::mcp {

nlohmann::json page_result(nlohmann::json result, const SharedState& state, std::size_t page_bytes) {
    const nlohmann::json::json_pointer first_text("/content/0/text");
    if (!result.contains(first_text) || !result[first_text].is_string()) return result;
    auto split = pages::first_page(result[first_text].get_ref<const std::string&>(), page_bytes);
    if (!split.remainder) return result;
    const std::string cursor = pages::new_cursor();
    const std::size_t characters = utils::utf8_length(*split.remainder);
    {
        std::lock_guard lock(state->mutex);
        state->pages[cursor] = std::move(*split.remainder);
    }
    result[first_text] = pages::paged_text(split.page, characters, cursor);
    return result;
}

}  // namespace tavik::local_agent::mcp
