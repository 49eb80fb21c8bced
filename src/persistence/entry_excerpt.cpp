#include "persistence/entry_excerpt.hpp"

#include <fmt/format.h>

#include "utils/utf8.hpp"

namespace tavik::commands::project {

std::string error_excerpt(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return utils::lossy_utf8(text);
    std::size_t cut = max_bytes;
    // Back to the start of a character, so the cut leaves no broken one.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return fmt::format("{}\u2026 ({} more bytes)", utils::lossy_utf8(text.substr(0, cut)), text.size() - cut);
}

}  // namespace tavik::commands::project
