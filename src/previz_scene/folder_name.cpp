#include "previz_scene/folder_name.hpp"

#include <optional>

#include "utils/debug_quote.hpp"
#include "utils/text.hpp"

namespace tavik::previz_scene {

namespace {

// The code points of `text`, or none when it is not well-formed UTF-8.
std::optional<std::u32string> code_points(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (n == 0 || i + n > text.size()) return std::nullopt;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; k < n; ++k) {
            const auto f = static_cast<unsigned char>(text[i + k]);
            if ((f >> 6) != 0x2) return std::nullopt;
            c = (c << 6) | (f & 0x3F);
        }
        const bool overlong = (n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && c < 0x10000);
        if (overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
        out.push_back(c);
        i += n;
    }
    return out;
}

bool allowed(char32_t c) {
    if (c == U'/' || c == U':' || c == U'\\') return false;
    return !(c < 0x20 || (c >= 0x7F && c <= 0x9F));
}

}  // namespace

Result<std::string> checked_folder_name(std::string_view name) {
    const std::string_view trimmed = utils::trim_unicode_space(name);
    const auto chars = code_points(trimmed);
    bool ok = chars && !chars->empty() && chars->size() <= kMaxFolderNameChars && chars->front() != U'.';
    if (ok) {
        for (char32_t c : *chars) ok = ok && allowed(c);
    }
    if (!ok) {
        return std::unexpected(TavikError::edit_rejected("scene name " + utils::debug_quoted(name) + " must be 1-" +
                                                         std::to_string(kMaxFolderNameChars) +
                                                         " characters without / \\ : or a leading dot"));
    }
    return std::string(trimmed);
}

}  // namespace tavik::previz_scene
